// Writing and reading a navigation file's text: the generated 10,000-area grid of AASGridFile.h,
// written once through an in-memory file system, is the text both directions work on.
//
// Most of that text is numbers, so the baselines are the C library's conversions of exactly the
// file's numbers: strtof over every number token of the text (the floor of what reading must
// spend), and snprintf of the same values in the writer's formats, "%d" for integers and "%.10f"
// stripped of trailing zeros and point for floats (the floor of what writing must spend). Before
// timing, each benchmark checks its side: the baseline's texts are the text's number tokens, one
// for one, and strtof reads them back to their values; writing gives the text again; the text
// reads back and writes again to the same bytes.
//
// Load and strtof count the bytes of the text; Write counts the text it writes and snprintf the
// number texts it makes (each with one separator). Each iteration handles the whole file, so
// the times per iteration compare the same numbers directly.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../../fuzz/MemoryFileSystem.h"
#include "../engine/BenchArchive.h"
#include "AASGridFile.h"
#include "BenchCheck.h"
#include "collision/aas/AASFile_local.h"
#include "engine/files/FileSystem.h"
#include "BenchCollisionServices.h"
#include "BenchFixture.h"

namespace {

const char *const SOURCE_NAME = "maps/bench.aas48";
const char *const WRITE_NAME = "maps/written.aas48";
const unsigned int MAP_CRC = 0x41534131u;

// One value as the writer hands it to its format.
struct Number {
	enum Kind { INT, UINT, FLOAT } kind;
	int i;
	unsigned int u;
	float f;
};

class Numbers {
public:
	void Int(int i) { list.push_back({Number::INT, i, 0, 0.0f}); }
	void UInt(unsigned int u) { list.push_back({Number::UINT, 0, u, 0.0f}); }
	void Float(float f) { list.push_back({Number::FLOAT, 0, 0, f}); }
	void Vec(const kaVec3 &v) {
		Float(v.x);
		Float(v.y);
		Float(v.z);
	}

	std::vector<Number> list;
};

// The numbers of the file in the order the writer puts them in its text.
std::vector<Number> WrittenNumbers(const kaAASFileLocal &file, unsigned int mapFileCRC) {
	Numbers n;
	n.UInt(mapFileCRC);

	const kaAASSettings &s = file.settings;
	for (int i = 0; i < s.numBoundingBoxes && i < MAX_AAS_BOUNDING_BOXES; i++) {
		n.Vec(s.boundingBoxes[i][0]);
		n.Vec(s.boundingBoxes[i][1]);
	}
	for (bool b : {s.usePatches, s.writeBrushMap, s.playerFlood, s.allowSwimReachabilities,
	               s.allowFlyReachabilities, s.generateAllFaces, s.generateTacticalFeatures}) {
		n.Int(b ? 1 : 0);
	}
	n.Vec(s.gravity);
	for (float f : {s.maxStepHeight, s.maxBarrierHeight, s.maxWaterJumpHeight, s.maxFallHeight, s.minFloorCos}) {
		n.Float(f);
	}
	for (int i : {s.tt_barrierJump, s.tt_startCrouching, s.tt_waterJump, s.tt_startWalkOffLedge}) {
		n.Int(i);
	}

	n.Int(file.planeList.Num());
	for (int i = 0; i < file.planeList.Num(); i++) {
		const kaPlane &p = file.planeList[i];
		n.Int(i);
		n.Vec(p.Normal());
		n.Float(p.Dist());
	}
	n.Int(file.vertices.Num());
	for (int i = 0; i < file.vertices.Num(); i++) {
		n.Int(i);
		n.Vec(file.vertices[i]);
	}
	n.Int(file.edges.Num());
	for (int i = 0; i < file.edges.Num(); i++) {
		n.Int(i);
		n.Int(file.edges[i].vertexNum[0]);
		n.Int(file.edges[i].vertexNum[1]);
	}
	auto index = [&n](const kaList<int> &list) {
		n.Int(list.Num());
		for (int i = 0; i < list.Num(); i++) {
			n.Int(i);
			n.Int(list[i]);
		}
	};
	index(file.edgeIndex);
	n.Int(file.faces.Num());
	for (int i = 0; i < file.faces.Num(); i++) {
		const aasFace_s &f = file.faces[i];
		for (int v : {i, static_cast<int>(f.planeNum), static_cast<int>(f.flags), static_cast<int>(f.frontArea),
		              static_cast<int>(f.backArea), f.firstEdge, f.numEdges}) {
			n.Int(v);
		}
	}
	index(file.faceIndex);
	n.Int(file.areas.Num());
	for (int i = 0; i < file.areas.Num(); i++) {
		const aasArea_s &a = file.areas[i];
		int numReach = 0;
		for (const kaReachability *r = a.reach; r != nullptr; r = r->next) {
			numReach++;
		}
		for (int v : {i, static_cast<int>(a.flags), static_cast<int>(a.contents), a.firstFace, a.numFaces,
		              static_cast<int>(a.cluster), static_cast<int>(a.clusterAreaNum), static_cast<int>(a.numFeatures),
		              static_cast<int>(a.firstFeature), numReach}) {
			n.Int(v);
		}
		for (const kaReachability *r = a.reach; r != nullptr; r = r->next) {
			n.Int(r->travelType);
			n.Int(r->toAreaNum);
			n.Vec(r->start);
			n.Vec(r->end);
			n.Int(r->edgeNum);
			n.Int(r->travelTime);
		}
	}
	n.Int(file.nodes.Num());
	for (int i = 0; i < file.nodes.Num(); i++) {
		const aasNode_s &node = file.nodes[i];
		for (int v : {i, static_cast<int>(node.planeNum), node.children[0], node.children[1]}) {
			n.Int(v);
		}
	}
	n.Int(file.portals.Num());
	for (int i = 0; i < file.portals.Num(); i++) {
		const aasPortal_s &p = file.portals[i];
		for (int v : {i, static_cast<int>(p.areaNum), static_cast<int>(p.clusters[0]), static_cast<int>(p.clusters[1]),
		              static_cast<int>(p.clusterAreaNums[0]), static_cast<int>(p.clusterAreaNums[1])}) {
			n.Int(v);
		}
	}
	index(file.portalIndex);
	n.Int(file.clusters.Num());
	for (int i = 0; i < file.clusters.Num(); i++) {
		const aasCluster_s &c = file.clusters[i];
		for (int v : {i, c.numAreas, c.numReachableAreas, c.firstPortal, c.numPortals}) {
			n.Int(v);
		}
	}
	if (file.features.Num() > 0) {
		index(file.featureIndex);
		n.Int(file.features.Num());
		for (int i = 0; i < file.features.Num(); i++) {
			const aasFeature_s &f = file.features[i];
			for (int v : {i, static_cast<int>(f.flags), static_cast<int>(f.extent), static_cast<int>(f.normalX),
			              static_cast<int>(f.normalY), static_cast<int>(f.x), static_cast<int>(f.y),
			              static_cast<int>(f.z)}) {
				n.Int(v);
			}
		}
	}
	return n.list;
}

// The baseline's text of one number, as the writer's formats give it; its length.
int FormatNumber(char *out, size_t size, const Number &n) {
	switch (n.kind) {
	case Number::INT: return std::snprintf(out, size, "%d", n.i);
	case Number::UINT: return std::snprintf(out, size, "%u", n.u);
	case Number::FLOAT: break;
	}
	int len = std::snprintf(out, size, "%.10f", static_cast<double>(n.f));
	while (len > 0 && out[len - 1] == '0') {
		len--;
	}
	while (len > 0 && out[len - 1] == '.') {
		len--;
	}
	out[len] = '\0';
	return len;
}

struct Token {
	size_t offset;
	size_t length;
};

// The number tokens of a navigation file's text: quoted strings and names hold none, and a minus
// sign is part of a number only right before its digits.
std::vector<Token> NumberTokens(const std::string &text) {
	std::vector<Token> tokens;
	const size_t n = text.size();
	auto digit = [&text, n](size_t i) { return i < n && std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
	size_t i = 0;
	while (i < n) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == '"') {
			const size_t close = text.find('"', i + 1);
			i = close == std::string::npos ? n : close + 1;
		} else if (std::isalpha(c) || c == '_') {
			while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
				i++;
			}
		} else if (digit(i) || (c == '-' && digit(i + 1))) {
			const size_t start = i++;
			while (digit(i) || (text[i] == '.' && digit(i + 1))) {
				i++;
			}
			tokens.push_back({start, i - start});
		} else {
			i++;
		}
	}
	return tokens;
}

struct Fixture {
	Fixture() {
		BenchStartConsole();
		Use();
		if (!grid.file.Write(SOURCE_NAME, MAP_CRC)) {
			failure = "the generated file was not written";
			return;
		}
		text = fs.files[SOURCE_NAME];
		numbers = WrittenNumbers(grid.file, MAP_CRC);
		tokens = NumberTokens(text);
		links = grid.file.NumReachabilities();
		if (tokens.size() != numbers.size()) {
			std::fprintf(stderr, "AASFileIOBench: %zu number tokens in the text, %zu numbers written\n", tokens.size(),
			             numbers.size());
			failure = "the text's number tokens are not the numbers written";
			return;
		}
		char buffer[64];
		for (size_t i = 0; i < numbers.size(); i++) {
			formattedLength += static_cast<size_t>(FormatNumber(buffer, sizeof(buffer), numbers[i])) + 1;
		}
	}

	// The baseline's texts are the text's number tokens, one for one.
	bool FormatsHold() const {
		char buffer[64];
		for (size_t i = 0; i < numbers.size(); i++) {
			const int len = FormatNumber(buffer, sizeof(buffer), numbers[i]);
			if (text.compare(tokens[i].offset, tokens[i].length, buffer, static_cast<size_t>(len)) != 0) {
				std::fprintf(stderr, "AASFileIOBench: number %zu reads '%s' in the baseline, '%s' in the text\n", i,
				             buffer, text.substr(tokens[i].offset, tokens[i].length).c_str());
				return false;
			}
		}
		return !numbers.empty();
	}

	// strtof reads every token whole, to its value (the floats to their ten written decimals).
	bool ReadsHold() const {
		for (size_t i = 0; i < numbers.size(); i++) {
			const char *start = text.c_str() + tokens[i].offset;
			char *end = nullptr;
			const float v = std::strtof(start, &end);
			const Number &n = numbers[i];
			const double expected = n.kind == Number::INT ? n.i : n.kind == Number::UINT ? n.u : n.f;
			if (end != start + tokens[i].length || std::fabs(v - expected) > 1e-6 * std::max(1.0, std::fabs(expected))) {
				return false;
			}
		}
		return !numbers.empty();
	}

	// Writing the file again gives the same text.
	bool WriteHolds() {
		Use();
		const bool ok = grid.file.Write(WRITE_NAME, MAP_CRC) && fs.files[WRITE_NAME] == text;
		fs.files.erase(WRITE_NAME);
		return ok;
	}

	// The text reads back as the same file. Reading puts each area's links in reverse, so the
	// second round gives the text again.
	bool LoadHolds() {
		Use();
		kaAASFileLocal once;
		kaAASFileLocal twice;
		const bool ok = once.Load(SOURCE_NAME, MAP_CRC) && once.Write("maps/once.aas48", MAP_CRC) &&
						twice.Load("maps/once.aas48", MAP_CRC) && twice.Write("maps/twice.aas48", MAP_CRC) &&
						once.areas.Num() == grid.file.areas.Num() && once.NumReachabilities() == grid.file.NumReachabilities() &&
						fs.files["maps/twice.aas48"] == text;
		fs.files.erase("maps/once.aas48");
		fs.files.erase("maps/twice.aas48");
		return ok;
	}

	// Other benchmarks of the program install their own file system.
	void Use() {
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
	}

	MemoryFileSystem fs;
	GridFile grid;
	std::string text;
	std::vector<Number> numbers;
	std::vector<Token> tokens;
	size_t formattedLength = 0;
	int links = 0;
	// Why the set-up failed; null when it is sound.
	const char *failure = nullptr;
};

Fixture &Get() {
	return BenchTakeFixture<Fixture, BenchSavedCollisionServices>();
}

void Describe(benchmark::State &state, const Fixture &f) {
	state.counters["numbers"] = static_cast<double>(f.numbers.size());
	state.counters["textBytes"] = static_cast<double>(f.text.size());
}

void BM_AASWrite(benchmark::State &state) {
	Fixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr && f.WriteHolds(), f.failure != nullptr ? f.failure : "writing gives another text")) {
		return;
	}
	f.Use();
	for (auto _ : state) {
		if (!f.grid.file.Write(WRITE_NAME, MAP_CRC)) {
			state.SkipWithError("Write failed");
			break;
		}
	}
	state.counters["areas"] = f.grid.file.areas.Num() - 1;
	state.counters["links"] = f.links;
	Describe(state, f);
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_AASWrite)->Unit(benchmark::kMillisecond);

void BM_Printf(benchmark::State &state) {
	Fixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr && f.FormatsHold(),
					  f.failure != nullptr ? f.failure : "the baseline's texts are not the file's numbers")) {
		return;
	}
	std::vector<char> out(f.formattedLength + 64);
	for (auto _ : state) {
		size_t pos = 0;
		for (const Number &n : f.numbers) {
			pos += static_cast<size_t>(FormatNumber(out.data() + pos, out.size() - pos, n));
			out[pos++] = ' ';
		}
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	Describe(state, f);
	state.counters["outputBytes"] = static_cast<double>(f.formattedLength);
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.formattedLength));
}
BENCHMARK(BM_Printf)->Unit(benchmark::kMillisecond);

void BM_AASLoad(benchmark::State &state) {
	Fixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr && f.LoadHolds(),
					  f.failure != nullptr ? f.failure : "the text does not read back as the same file")) {
		return;
	}
	f.Use();
	std::unique_ptr<kaAASFileLocal> file;
	for (auto _ : state) {
		// Making and freeing the file are no part of reading it.
		state.PauseTiming();
		file = std::make_unique<kaAASFileLocal>();
		state.ResumeTiming();
		if (!file->Load(SOURCE_NAME, MAP_CRC)) {
			state.SkipWithError("Load failed");
			break;
		}
	}
	Describe(state, f);
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_AASLoad)->Unit(benchmark::kMillisecond);

void BM_Strtof(benchmark::State &state) {
	Fixture &f = Get();
	if (!BenchRequire(state, f.failure == nullptr && f.ReadsHold(), f.failure != nullptr ? f.failure : "strtof does not read the file's numbers")) {
		return;
	}
	const char *text = f.text.c_str();
	for (auto _ : state) {
		float sum = 0.0f;
		for (const Token &t : f.tokens) {
			sum += std::strtof(text + t.offset, nullptr);
		}
		benchmark::DoNotOptimize(sum);
	}
	Describe(state, f);
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_Strtof)->Unit(benchmark::kMillisecond);

} // namespace
