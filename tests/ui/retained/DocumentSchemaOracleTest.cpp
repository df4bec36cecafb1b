// The reader's answer for every page and seed on disk against an independent oracle: a JSON Schema
// of the ".rui" form checked with Python's jsonschema. The reader's answers (accepted, or the one
// diagnostic) go to a file; check_rui.py reads them beside the texts and fails on any disagreement.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/document/Document.h"

namespace VELMOR_FILE_SCOPE {

namespace {

namespace fs = std::filesystem;

// A node seed is read as the root of a page with the context its fuzz target gives it: one token
// and two symbols. The closing brace stands on a line of its own, after any trailing comment.
const char *const NODE_PAGE_HEAD =
    R"({"format": "retained-ui", "version": 1, "id": "node-seed", "tokens": {"gap": {"type": "length", "value": 4, "unit": "dp"}}, )"
    R"("symbols": {"dot": [{"id": "p", "commands": [{"id": "m", "op": "move", "points": [[0, 0]]}]}], )"
    R"("pair": [{"id": "p", "commands": [{"id": "m", "op": "move", "points": [[0, 0]]}]}, )"
    R"({"id": "q", "commands": [{"id": "m", "op": "move", "points": [[0, 0]]}]}]}, "root": )";

std::vector<fs::path> Files(const fs::path &folder, bool recursive, const std::string &extension) {
	std::vector<fs::path> files;
	auto add = [&](const fs::directory_entry &entry) {
		if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
			files.push_back(entry.path());
		}
	};
	if (recursive) {
		for (const auto &entry : fs::recursive_directory_iterator(folder)) {
			add(entry);
		}
	} else {
		for (const auto &entry : fs::directory_iterator(folder)) {
			add(entry);
		}
	}
	std::sort(files.begin(), files.end());
	return files;
}

Json::Value Answer(const std::string &file, const std::string &text) {
	velmor::ui::Document document;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	Json::Value answer;
	answer["file"] = file;
	answer["accepted"] = document.Load(text, diagnostics);
	answer["diagnostics"] = Json::Value(Json::arrayValue);
	for (const velmor::ui::Diagnostic &d : diagnostics) {
		Json::Value out;
		out["path"] = d.path;
		out["message"] = d.message;
		out["offset"] = Json::UInt64(d.offset);
		out["line"] = Json::UInt64(d.line);
		out["column"] = Json::UInt64(d.column);
		answer["diagnostics"].append(out);
	}
	return answer;
}

TEST(DocumentSchemaOracle, EveryPageAndSeedAgreesWithTheSchema) {
	const fs::path source(VELMOR_SOURCE_DIR);
	ScopedTempDir dir("rui-oracle");
	Json::StreamWriterBuilder writer;
	writer["indentation"] = "";
	std::ofstream answers(dir.Path() + "/answers.jsonl", std::ios::binary);
	size_t count = 0;
	auto emit = [&](const std::string &file, const std::string &text) {
		answers << Json::writeString(writer, Answer(file, text)) << "\n";
		count++;
	};
	for (const fs::path &file : Files(source / "demo/basevlq/pak2/guis", true, ".rui")) {
		emit(file.string(), ReadFileBytes(file.string()));
	}
	for (const fs::path &file : Files(source / "fuzz/corpus/rui_document", false, "")) {
		emit(file.string(), ReadFileBytes(file.string()));
	}
	for (const fs::path &file : Files(source / "fuzz/corpus/rui_node", false, "")) {
		const std::string page = NODE_PAGE_HEAD + ReadFileBytes(file.string()) + "\n}";
		emit(dir.Write("node/" + file.filename().string(), page), page);
	}
	answers.close();
	ASSERT_GT(count, 0u);
	const CommandResult result = RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/ui/retained/check_rui.py",
	                                           {dir.Path() + "/answers.jsonl"});
	std::cout << result.out;
	EXPECT_EQ(result.status, 0) << result.out;
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
