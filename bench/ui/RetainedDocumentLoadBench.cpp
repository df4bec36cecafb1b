// Loading a generated 4 MiB retained page of 20,000 nodes, beside JsonCpp parsing the same text
// alone, configured as the reader configures it: the parse is the floor under any reader. Both
// are checked to read the page (the load with every node, the parse with the same root) before
// anything is timed.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/value.h>

#include "BenchCheck.h"
#include "ui/retained/document/Document.h"

namespace {

constexpr size_t NODES = 20000;
constexpr size_t TARGET_BYTES = 4u << 20;

// Groups of four: a group holding a text node, a vector node and an image node, each with enough
// properties that the page reaches its size.
const std::string &Page() {
	static const std::string page = [] {
		const std::string length = R"({"type": "length", "value": 12.5, "unit": "dp"})";
		const std::string colour = R"({"type": "color", "value": [0.25, 0.5, 0.75, 1]})";
		const size_t groups = NODES / 4;
		// Padding per node so the text reaches the size asked for.
		const size_t pad = TARGET_BYTES / NODES > 200 ? TARGET_BYTES / NODES - 200 : 0;
		const std::string note = R"(, "extensions": {"note": ")" + std::string(pad, 'x') + "\"}";
		std::ostringstream out;
		out << R"({"format": "retained-ui", "version": 1, "id": "bench.load", "root": {"id": "root", "type": "group", "children": [)";
		for (size_t i = 0; i < groups; i++) {
			const std::string n = std::to_string(i);
			out << (i == 0 ? "" : ",") << R"({"id": "g)" << n << R"(", "type": "group", "properties": {"margin": )"
			    << length << R"(, "margin-left": )" << length << R"(, "background-color": )" << colour << "}" << note
			    << R"(, "children": [{"id": "t)" << n << R"(", "type": "text", "properties": {"text": {"type": "text", "value": "#str_bench"}})"
			    << note << R"(}, {"id": "v)" << n << R"(", "type": "vector", "paths": [{"id": "p", "commands": [{"id": "m", "op": "move", "points": [[0, 0]]}, {"id": "l", "op": "line", "points": [[1, 1]]}]}])"
			    << note << R"(}, {"id": "i)" << n << R"(", "type": "image", "properties": {"image": {"type": "image", "value": "guis/assets/white.tga"}, "width": )"
			    << length << "}" << note << "}]}";
		}
		out << "]}}";
		return out.str();
	}();
	return page;
}

size_t Count(const velmor::ui::Node &root) {
	size_t count = 0;
	std::vector<const velmor::ui::Node *> stack{&root};
	while (!stack.empty()) {
		const velmor::ui::Node *node = stack.back();
		stack.pop_back();
		count++;
		for (const velmor::ui::Node &child : node->children) {
			stack.push_back(&child);
		}
	}
	return count;
}

bool Parse(const std::string &text, Json::Value &root) {
	Json::CharReaderBuilder builder;
	builder["collectComments"] = true;
	builder["allowComments"] = true;
	builder["allowTrailingCommas"] = false;
	builder["strictRoot"] = false;
	builder["failIfExtra"] = true;
	builder["rejectDupKeys"] = true;
	builder["allowSpecialFloats"] = false;
	builder["stackLimit"] = 128;
	builder["skipBom"] = false;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

void BM_DocumentLoad(benchmark::State &state) {
	const std::string &text = Page();
	{
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		const bool loaded = document.Load(text, diagnostics);
		if (!BenchRequire(state, loaded && Count(document.Model().root) == 1 + NODES / 4 * 4,
		                  loaded ? "the page lost nodes" : diagnostics[0].message.c_str())) {
			return;
		}
	}
	for (auto _ : state) {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		benchmark::DoNotOptimize(document.Load(text, diagnostics));
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
	state.SetLabel(std::to_string(text.size()) + " bytes");
}

void BM_DocumentLoad_JsonParseFloor(benchmark::State &state) {
	const std::string &text = Page();
	{
		Json::Value root;
		if (!BenchRequire(state, Parse(text, root) && root["root"]["children"].size() == NODES / 4,
		                  "JsonCpp did not read the page")) {
			return;
		}
	}
	for (auto _ : state) {
		Json::Value root;
		benchmark::DoNotOptimize(Parse(text, root));
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
	state.SetLabel(std::to_string(text.size()) + " bytes");
}

} // namespace

BENCHMARK(BM_DocumentLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentLoad_JsonParseFloor)->Unit(benchmark::kMillisecond);
