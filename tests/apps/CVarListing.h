#pragma once

// Reading the server's "listCvars" output against a fixture table of cvars.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cvarListing {

// The rows of a tab-separated fixture, without blank and "#" lines, as their fields.
inline std::vector<std::vector<std::string>> ReadTable(const std::string &path) {
	std::vector<std::vector<std::string>> rows;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		std::vector<std::string> fields;
		std::istringstream text(line);
		for (std::string field; std::getline(text, field, '\t');) {
			fields.push_back(field);
		}
		rows.push_back(fields);
	}
	return rows;
}

// The entry of name in a listing: its first line and the continuation lines indented under it.
inline std::string Entry(const std::string &listing, const std::string &name) {
	const std::string head = "\n" + name + std::string(name.size() < 32 ? 32 - name.size() : 0, ' ') + " ";
	size_t at = listing.find(head);
	if (at == std::string::npos) {
		return "";
	}
	at += head.size();
	size_t end = at;
	for (;;) {
		end = listing.find('\n', end);
		if (end == std::string::npos || listing.compare(end + 1, 33, std::string(33, ' ')) != 0) {
			break;
		}
		end++;
	}
	return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace cvarListing
