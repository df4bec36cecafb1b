#pragma once

// The demo widgets page as a JSON tree that tests change one thing at a time: its nodes and
// controls by ID with their pointers, appended timelines and copies, and the outcome of loading it.

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"

namespace retainedWidgetPage {

using velmor::ui::Diagnostic;
using velmor::ui::Document;

inline std::string Demo() {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

inline Json::Value Parse(const std::string &text) {
	Json::CharReaderBuilder builder;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	Json::Value root;
	std::string errors;
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
	return root;
}

inline std::string Write(const Json::Value &value) {
	Json::StreamWriterBuilder writer;
	writer["indentation"] = "";
	return Json::writeString(writer, value);
}

// The node of that id in the document's tree, and its pointer.
inline Json::Value *NodeOf(Json::Value &node, const std::string &id, std::string &path) {
	if (node["id"].asString() == id) {
		return &node;
	}
	if (!node.isMember("children")) {
		return nullptr;
	}
	Json::Value &children = node["children"];
	for (Json::ArrayIndex i = 0; i < children.size(); i++) {
		std::string below = path + "/children/" + std::to_string(i);
		if (Json::Value *found = NodeOf(children[i], id, below)) {
			path = below;
			return found;
		}
	}
	return nullptr;
}

struct Page {
	Json::Value doc = Parse(Demo());

	Json::Value &Node(const std::string &id) {
		std::string path = "/root";
		Json::Value *found = NodeOf(doc["root"], id, path);
		EXPECT_NE(found, nullptr) << id;
		return found != nullptr ? *found : doc["missing"];
	}
	std::string Path(const std::string &id) {
		std::string path = "/root";
		NodeOf(doc["root"], id, path);
		return path;
	}
	Json::Value &Properties(const std::string &id) { return Node(id)["properties"]; }
	Json::Value &Control(const std::string &id) { return Node(id)["control"]; }
	// Appends a timeline of one track; its id.
	std::string Timeline(const std::string &node, const std::string &property, const Json::Value &from,
	                     const Json::Value &to) {
		Json::Value timeline;
		const std::string id = "extra." + std::to_string(doc["timelines"].size());
		timeline["id"] = id;
		timeline["durationMs"] = 100;
		Json::Value track;
		track["node"] = node;
		track["property"] = property;
		track["keys"][0]["atMs"] = 0;
		track["keys"][0]["value"] = from;
		track["keys"][1]["atMs"] = 100;
		track["keys"][1]["value"] = to;
		timeline["tracks"].append(track);
		doc["timelines"].append(timeline);
		return id;
	}
	// A copy of a node (its ids given a suffix) appended to the children of parent.
	Json::Value &Copy(const std::string &id, const std::string &parent, const std::string &suffix) {
		Json::Value copy = Node(id);
		std::function<void(Json::Value &)> rename = [&](Json::Value &node) {
			node["id"] = node["id"].asString() + suffix;
			if (node.isMember("children")) {
				for (Json::Value &child : node["children"]) {
					rename(child);
				}
			}
		};
		rename(copy);
		Json::Value &children = Node(parent)["children"];
		children.append(copy);
		return children[children.size() - 1];
	}
};

// Loads the text; the diagnostic's path and message, or empty ones when it reads.
inline std::pair<std::string, std::string> Outcome(const std::string &text) {
	Document document;
	std::vector<Diagnostic> diagnostics;
	if (document.Load(text, diagnostics)) {
		EXPECT_TRUE(diagnostics.empty());
		return {};
	}
	EXPECT_EQ(diagnostics.size(), 1u);
	return diagnostics.empty() ? std::pair<std::string, std::string>{"?", "?"}
	                           : std::pair{diagnostics[0].path, diagnostics[0].message};
}

} // namespace retainedWidgetPage
