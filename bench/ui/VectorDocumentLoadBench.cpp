// Loading a page of vector paths: a document of just under 16 MiB holding one path of 65,536
// commands, beside parsing the same text with the reader's JSON settings alone, the part of a load
// no validation can avoid. Then a page of 200 vector nodes naming one symbol of 1,000 commands,
// whose model holds a copy per node; its counters give the commands and bytes the copies take.
// Both loads are checked to succeed, and the parse to find the path, before anything is timed.

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "BenchCheck.h"
#include "BenchDocumentParse.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"

namespace {

constexpr size_t COMMANDS = 65536;
constexpr size_t SOURCE_LIMIT = 16777216;

std::string Commands(size_t count, size_t padding) {
	const std::string pad(padding, 'x');
	std::string commands = "[";
	for (size_t i = 0; i < count; i++) {
		if (i != 0) {
			commands += ',';
		}
		commands += "{\"id\":\"c";
		commands += std::to_string(i);
		commands += "\",\"op\":\"";
		commands += i == 0 ? "move" : i % 2 == 0 ? "line" : "quadratic";
		commands += "\",\"points\":";
		commands += i == 0 || i % 2 == 0 ? "[[1.5,2.25]]" : "[[{\"fraction\":0.5,\"dp\":-3},4],[10,20]]";
		commands += ",\"extensions\":{\"note\":\"";
		commands += pad;
		commands += "\"}}";
	}
	return commands + "]";
}

std::string Page(const std::string &symbols, const std::string &children) {
	return "{\"format\":\"retained-ui\",\"version\":1,\"id\":\"bench.vector\"" + symbols +
	       ",\"root\":{\"id\":\"page\",\"type\":\"group\",\"children\":[" + children + "]}}";
}

// One vector node whose path's commands are padded until the document is just under the limit.
std::string LargePathPage() {
	const std::string unpadded = Page("", "{\"id\":\"icon\",\"type\":\"vector\",\"paths\":[{\"id\":\"p\",\"commands\":" +
	                                          Commands(COMMANDS, 0) + "}]}");
	const size_t padding = (SOURCE_LIMIT - 64 - unpadded.size()) / COMMANDS;
	return Page("", "{\"id\":\"icon\",\"type\":\"vector\",\"paths\":[{\"id\":\"p\",\"commands\":" +
	                    Commands(COMMANDS, padding) + "}]}");
}

std::string SymbolPage() {
	std::string children;
	for (int i = 0; i < 200; i++) {
		if (i != 0) {
			children += ',';
		}
		children += "{\"id\":\"n";
		children += std::to_string(i);
		children += "\",\"type\":\"vector\",\"symbol\":\"shape\"}";
	}
	return Page(",\"symbols\":{\"shape\":[{\"id\":\"p\",\"commands\":" + Commands(1000, 0) + "}]}", children);
}

void BM_VectorDocumentLoad_Ours(benchmark::State &state) {
	const std::string text = LargePathPage();
	state.counters["bytes"] = static_cast<double>(text.size());
	{
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		if (!BenchRequire(state, text.size() <= SOURCE_LIMIT && document.Load(text, diagnostics) &&
		                             document.Model().root.children.at(0).paths.at(0).commands.size() == COMMANDS,
		                  "the large path does not load")) {
			return;
		}
	}
	for (auto _ : state) {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		benchmark::DoNotOptimize(document.Load(text, diagnostics));
	}
}
BENCHMARK(BM_VectorDocumentLoad_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VectorDocumentLoad_Other(benchmark::State &state) {
	const std::string text = LargePathPage();
	{
		Json::Value root;
		if (!BenchRequire(state,
		                  BenchDocumentParse(text, root) &&
		                      root["root"]["children"][0]["paths"][0]["commands"].size() == COMMANDS,
		                  "the large path does not parse")) {
			return;
		}
	}
	for (auto _ : state) {
		Json::Value root;
		benchmark::DoNotOptimize(BenchDocumentParse(text, root));
	}
}
BENCHMARK(BM_VectorDocumentLoad_Other)->Unit(benchmark::kMillisecond)->Iterations(3);

// The memory the copies take is what this reports; the time has no baseline.
void BM_VectorSymbolCopies(benchmark::State &state) {
	const std::string text = SymbolPage();
	size_t commands = 0;
	size_t bytes = 0;
	{
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		if (!BenchRequire(state, document.Load(text, diagnostics), "the symbol page does not load")) {
			return;
		}
		const auto &children = document.Model().root.children;
		if (!BenchRequire(state, children.size() == 200, "the symbol page lost nodes")) {
			return;
		}
		for (const velmor::ui::Node &node : children) {
			for (const velmor::ui::VectorPath &path : node.paths) {
				commands += path.commands.size();
				bytes += sizeof(path) + path.commands.capacity() * sizeof(velmor::ui::PathCommand);
				for (const velmor::ui::PathCommand &command : path.commands) {
					bytes += command.id.capacity() > 15 ? command.id.capacity() + 1 : 0;
				}
			}
		}
	}
	state.counters["copiedCommands"] = static_cast<double>(commands);
	state.counters["copiedBytes"] = static_cast<double>(bytes);
	state.counters["sourceBytes"] = static_cast<double>(text.size());
	for (auto _ : state) {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		benchmark::DoNotOptimize(document.Load(text, diagnostics));
	}
}
BENCHMARK(BM_VectorSymbolCopies)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
