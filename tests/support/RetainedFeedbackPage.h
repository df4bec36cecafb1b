#pragma once

// Test pages write a control's states as "fb"; the reader wants each state to name a timeline on
// the control's own subtree. This gives each control, which must have a background colour, one
// such timeline, "fb.<control id>", on that colour.

#include <string>

inline std::string WithFeedbackTimelines(std::string page) {
	const std::string states = "\"states\": \"fb\"";
	std::string timelines;
	for (size_t at = page.find(states); at != std::string::npos; at = page.find(states, at)) {
		const size_t idAt = page.rfind("{\"id\": \"", at);
		const size_t start = idAt + 8;
		const std::string id = page.substr(start, page.find('"', start) - start);
		const std::string name = "fb." + id;
		const std::string named = "\"states\": {\"default\": \"" + name + "\", \"hover\": \"" + name + "\", \"focus\": \"" +
		                          name + "\", \"pressed\": \"" + name + "\", \"disabled\": \"" + name + "\"}";
		page.replace(at, states.size(), named);
		at += named.size();
		timelines += ", {\"id\": \"" + name + "\", \"durationMs\": 1, \"tracks\": [{\"node\": \"" + id +
		             "\", \"property\": \"background-color\", \"keys\": [{\"atMs\": 0, \"value\": {\"type\": "
		             "\"color\", \"value\": [0, 0, 0, 1]}}, {\"atMs\": 1, \"value\": {\"type\": \"color\", \"value\": "
		             "[1, 1, 1, 1]}}]}]}";
	}
	const size_t list = page.find("\"timelines\": [");
	if (list == std::string::npos) {
		page.insert(page.find('{') + 1, "\"timelines\": [" + timelines.substr(timelines.empty() ? 0 : 2) + "], ");
	} else {
		const size_t end = page.find("]}]}]", list);
		page.insert(end + 4, timelines);
	}
	return page;
}
