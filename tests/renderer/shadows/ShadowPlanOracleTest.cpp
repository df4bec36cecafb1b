// Random lights, views and settings through the shadow-map light planning and the projected light
// state, against the independent float32 reference tests/fixtures/shadows/shadow_plan.py: integers,
// flags, counts, reasons and hashes exactly, floats within 1e-5 relative. The reference runs once
// per test over the whole batch.

#include <gtest/gtest.h>


#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decls/DeclManager.h"
#include "lib/math/Angles.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/planning/ProjectedLightState.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/NamedTestDecl.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {


// ---- a little JSON: the writer for requests, the reader for the reference's flat objects ----

// Requests are appended to one string through small stack buffers: tens of thousands of cases of a
// few hundred numbers each would otherwise cost an allocation a number.
void OracleAppendNum(std::string &o, double v) {
	if (std::isnan(v)) {
		o += "NaN";
		return;
	}
	if (std::isinf(v)) {
		o += v > 0 ? "Infinity" : "-Infinity";
		return;
	}
	char buf[40];
	const int n = std::snprintf(buf, sizeof(buf), "%.9g", v);
	o.append(buf, static_cast<size_t>(n));
}

std::string OracleNum(double v) {
	std::string s;
	OracleAppendNum(s, v);
	return s;
}

// Integers and flags as a stream prints them: flags as 0 and 1.
void OracleAppendInt(std::string &o, long long v) {
	char buf[24];
	const auto r = std::to_chars(buf, buf + sizeof(buf), v);
	o.append(buf, static_cast<size_t>(r.ptr - buf));
}

void OracleAppendFloats(std::string &o, const float *v, int n) {
	o += '[';
	for (int i = 0; i < n; i++) {
		if (i) {
			o += ',';
		}
		OracleAppendNum(o, v[i]);
	}
	o += ']';
}

void OracleAppendPlane(std::string &o, const kaPlane &p) {
	OracleAppendFloats(o, p.ToFloatPtr(), 4);
}

void OracleAppendVec(std::string &o, const kaVec3 &v) {
	OracleAppendFloats(o, v.ToFloatPtr(), 3);
}

void OracleAppendStr(std::string &o, const char *s) {
	if (s == nullptr) {
		o += "null";
		return;
	}
	o += '"';
	o += s;
	o += '"';
}

// Orders keys as std::string compares them (bytes as unsigned, a prefix first), without a library
// call per comparison: the sorts and searches below make millions of them.
bool OracleKeyLess(std::string_view x, std::string_view y) {
	const size_t n = std::min(x.size(), y.size());
	for (size_t i = 0; i < n; i++) {
		if (x[i] != y[i]) {
			return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
		}
	}
	return x.size() < y.size();
}

struct OracleValue {
	bool isString = false;
	double number = 0.0;
	std::string_view text; // points into the reference's output, which outlives it
};

// One reference line's answers, sorted by key, each key once (the last the line gave).
struct OracleFlat {
	std::vector<std::pair<std::string_view, OracleValue>> entries;

	const OracleValue *Find(std::string_view key) const {
		const auto it = std::lower_bound(entries.begin(), entries.end(), key,
		                                 [](const auto &e, std::string_view k) { return OracleKeyLess(e.first, k); });
		return it != entries.end() && it->first == key ? &it->second : nullptr;
	}
	void Sort() {
		std::stable_sort(entries.begin(), entries.end(),
		                 [](const auto &x, const auto &y) { return OracleKeyLess(x.first, y.first); });
		size_t kept = 0;
		for (size_t k = 0; k < entries.size(); k++) {
			if (k + 1 < entries.size() && entries[k + 1].first == entries[k].first) {
				continue;
			}
			entries[kept++] = entries[k];
		}
		entries.resize(kept);
	}
};

// Parses one flat object {"key": number | true | false | "text", ...}; false on anything else. The
// line must be followed by a NUL, where strtod stops; keys and texts point into it.
bool OracleParseFlatEntries(std::string_view line, OracleFlat &out) {
	size_t i = 0;
	auto skip = [&]() {
		while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == ':')) {
			i++;
		}
	};
	auto str = [&](std::string_view &s) {
		if (i >= line.size() || line[i] != '"') {
			return false;
		}
		const size_t end = line.find('"', i + 1);
		if (end == std::string_view::npos) {
			return false;
		}
		s = line.substr(i + 1, end - i - 1);
		i = end + 1;
		return true;
	};
	if (line.empty() || line[0] != '{') {
		return false;
	}
	i = 1;
	while (true) {
		skip();
		if (i < line.size() && line[i] == '}') {
			return true;
		}
		std::string_view key;
		if (!str(key)) {
			return false;
		}
		skip();
		OracleValue v;
		if (i < line.size() && line[i] == '"') {
			v.isString = true;
			if (!str(v.text)) {
				return false;
			}
		} else if (line.compare(i, 4, "true") == 0) {
			v.number = 1.0;
			i += 4;
		} else if (line.compare(i, 5, "false") == 0) {
			i += 5;
		} else {
			char *end = nullptr;
			v.number = std::strtod(line.data() + i, &end);
			if (end == line.data() + i) {
				return false;
			}
			i = static_cast<size_t>(end - line.data());
		}
		out.entries.emplace_back(key, v);
	}
}

bool OracleParseFlat(std::string_view line, OracleFlat &out) {
	const bool ok = OracleParseFlatEntries(line, out);
	out.Sort();
	return ok;
}

// ---- the engine's side of one case ----

// A key of a few parts, built on the stack; the answers copy it into their own storage.
class OracleKey {
public:
	template <typename... Parts>
	explicit OracleKey(const Parts &...parts) {
		(Add(parts), ...);
	}
	operator std::string_view() const { return {text, size}; }

private:
	void Add(std::string_view s) {
		if (s.size() > sizeof(text) - size) {
			std::abort(); // the keys are fixed names far shorter than this
		}
		std::memcpy(text + size, s.data(), s.size());
		size += s.size();
	}
	void Add(int v) { size = static_cast<size_t>(std::to_chars(text + size, text + sizeof(text), v).ptr - text); }

	char text[64];
	size_t size = 0;
};

// What the engine answered, keyed as the reference keys it; exact values are ints, flags and texts.
// Keys go into one buffer in the order written, texts into another, each kind is a vector sorted by
// key when first read, and a key written twice keeps its last value: a case costs a few
// allocations, not a few a key.
class OracleAnswers {
public:
	struct Number {
		uint32_t key, keyLength;
		uint32_t order; // its place among the kind's values as written
		double value;
	};
	struct Text {
		uint32_t key, keyLength, text, textLength;
	};

	void I(std::string_view k, double v) { AddNumber(exact, k, v); }
	void F(std::string_view k, float v) { AddNumber(floats, k, v); }
	void T(std::string_view k, std::string_view v) {
		const uint32_t key = Store(keys, k);
		texts.push_back({key, static_cast<uint32_t>(k.size()), Store(textData, v), static_cast<uint32_t>(v.size())});
		sorted = false;
	}
	// Empties the answers and keeps their storage for the next case.
	void Clear() {
		keys.clear();
		textData.clear();
		writtenFloats = 0;
		sorts = 0;
		exact.clear();
		floats.clear();
		texts.clear();
		sorted = true;
	}
	void Reserve(size_t bytes, size_t numbers, size_t textCount) {
		keys.reserve(bytes);
		exact.reserve(numbers / 4);
		floats.reserve(numbers);
		texts.reserve(textCount);
	}

	const std::vector<Number> &Exact() const {
		Sort();
		return exact;
	}
	const std::vector<Number> &Floats() const {
		Sort();
		return floats;
	}
	const std::vector<Text> &Texts() const {
		Sort();
		return texts;
	}
	std::string_view KeyOf(const Number &n) const { return {keys.data() + n.key, n.keyLength}; }
	std::string_view KeyOf(const Text &t) const { return {keys.data() + t.key, t.keyLength}; }
	std::string_view TextOf(const Text &t) const { return {textData.data() + t.text, t.textLength}; }
	// The text under key, empty when there is none.
	std::string_view TextAt(std::string_view key) const {
		const std::vector<Text> &all = Texts();
		const auto it = std::lower_bound(all.begin(), all.end(), key,
		                                 [&](const Text &t, std::string_view k) { return OracleKeyLess(KeyOf(t), k); });
		return it != all.end() && KeyOf(*it) == key ? TextOf(*it) : std::string_view();
	}

	// These answers' floats, never sorted, hold the same keys in the same order as other's did before
	// its one sort, each key once: then the value other lists as other.Floats()[n] is, here,
	// FloatsAsWritten()[other.Floats()[n].order]. False when that cannot be shown; the caller then
	// searches by key.
	bool FloatsWrittenAs(const OracleAnswers &other) const {
		const std::vector<Number> &theirs = other.Floats();
		if (sorts != 0 || other.sorts > 1 || other.writtenFloats != theirs.size() || floats.size() != theirs.size() ||
		    keys != other.keys) {
			return false;
		}
		// In the same key buffer the same place is the same key; as other's sort merged no repeats,
		// its orders cover every place written.
		for (const Number &t : theirs) {
			const Number &mine = floats[t.order];
			if (mine.key != t.key || mine.keyLength != t.keyLength) {
				return false;
			}
		}
		return true;
	}
	const std::vector<Number> &FloatsAsWritten() const { return floats; }

private:
	static uint32_t Store(std::string &into, std::string_view s) {
		const uint32_t at = static_cast<uint32_t>(into.size());
		into.append(s.data(), s.size());
		return at;
	}
	void AddNumber(std::vector<Number> &into, std::string_view k, double v) {
		const uint32_t key = Store(keys, k);
		into.push_back({key, static_cast<uint32_t>(k.size()), static_cast<uint32_t>(into.size()), v});
		sorted = false;
	}
	template <typename Entry>
	void SortKind(std::vector<Entry> &v) const {
		std::stable_sort(v.begin(), v.end(),
		                 [&](const Entry &x, const Entry &y) { return OracleKeyLess(KeyOf(x), KeyOf(y)); });
		size_t kept = 0;
		for (size_t k = 0; k < v.size(); k++) {
			if (k + 1 < v.size() && KeyOf(v[k + 1]) == KeyOf(v[k])) {
				continue;
			}
			v[kept++] = v[k];
		}
		v.resize(kept);
	}
	void Sort() const {
		if (!sorted) {
			writtenFloats = floats.size();
			SortKind(exact);
			SortKind(floats);
			SortKind(texts);
			sorted = true;
			sorts++;
		}
	}

	std::string keys, textData;
	mutable std::vector<Number> exact, floats;
	mutable std::vector<Text> texts;
	mutable size_t writtenFloats = 0; // how many floats were written before the sort merged repeats
	mutable int sorts = 0;            // sorts since the answers were emptied
	mutable bool sorted = true;
};

std::string OracleHex(uint32_t h) {
	char buf[16];
	std::snprintf(buf, sizeof(buf), "%08x", h);
	return buf;
}

// The state as the reference's state reader takes it, appended to o.
void OracleAppendStateJson(std::string &o, const shadowMapProjectedLightState_s &s) {
	const auto num = [&](const char *name, double v) {
		o += name;
		OracleAppendNum(o, v);
	};
	const auto integer = [&](const char *name, long long v) {
		o += name;
		OracleAppendInt(o, v);
	};
	integer("{\"valid\":", s.valid ? 1 : 0);
	integer(",\"collapsed\":", s.collapsed ? 1 : 0);
	num(",\"projectionPad\":", s.projectionPad);
	num(",\"projectionScale\":", s.projectionScale);
	integer(",\"fallbackReason\":", s.fallbackReason);
	integer(",\"requestedCascades\":", s.requestedCascades);
	integer(",\"fallbackCascade\":", s.fallbackCascade);
	integer(",\"wholeLightCascade\":", s.wholeLightCascade);
	integer(",\"cascadeCount\":", s.cascadeCount);
	integer(",\"atlasGrid\":", s.atlasGrid);
	integer(",\"tileSize\":", s.tileSize);
	o += ",\"base\":[";
	for (int p = 0; p < 4; p++) {
		if (p) {
			o += ',';
		}
		OracleAppendPlane(o, s.projectedBaseClipPlanes[p]);
	}
	o += ']';
	const struct {
		const char *name;
		const float *v;
	} arrays[] = {{"cascadeSplitDepths", s.cascadeSplitDepths}, {"cascadeBiasScale", s.cascadeBiasScale},
	              {"texelDepthBias", s.texelDepthBias},         {"worldTexelSize", s.worldTexelSize},
	              {"distantDepthTexelScale", s.distantDepthTexelScale},
	              {"sliceNear", s.sliceNear},                   {"sliceFar", s.sliceFar},
	              {"depthRange", s.depthRange},                 {"clipZExtent", s.clipZExtent}};
	for (const auto &a : arrays) {
		o += ",\"";
		o += a.name;
		o += "\":";
		OracleAppendFloats(o, a.v, 4);
	}
	o += ",\"planes\":[";
	for (int c = 0; c < 4; c++) {
		o += c ? ",[" : "[";
		for (int p = 0; p < 4; p++) {
			if (p) {
				o += ',';
			}
			OracleAppendPlane(o, s.projectedClipPlanes[c][p]);
		}
		o += ']';
	}
	o += "],\"rects\":[";
	for (int c = 0; c < 4; c++) {
		if (c) {
			o += ',';
		}
		OracleAppendFloats(o, s.projectedAtlasRect[c], 4);
	}
	o += "],\"fits\":[";
	for (int c = 0; c < 4; c++) {
		const shadowMapCascadeFit_s &f = s.cascadeFits[c];
		if (c) {
			o += ',';
		}
		integer("{\"attempted\":", f.attempted);
		integer(",\"fitted\":", f.fitted);
		integer(",\"mixedW\":", f.mixedW);
		integer(",\"collapsedBounds\":", f.collapsedBounds);
		integer(",\"reason\":", f.reason);
		integer(",\"samples\":", f.samples);
		integer(",\"validSamples\":", f.validSamples);
		integer(",\"invalidSamples\":", f.invalidSamples);
		integer(",\"frontSamples\":", f.frontSamples);
		integer(",\"behindSamples\":", f.behindSamples);
		integer(",\"nearZeroSamples\":", f.nearZeroSamples);
		integer(",\"nanWSamples\":", f.nanWSamples);
		integer(",\"invalidNdcSamples\":", f.invalidNdcSamples);
		num(",\"sliceNear\":", f.sliceNear);
		num(",\"sliceFar\":", f.sliceFar);
		o += '}';
	}
	o += "]}";
}

void OracleRecordState(OracleAnswers &a, const shadowMapProjectedLightState_s &s, bool wholeState) {
	a.I("st.valid", s.valid);
	a.I("st.collapsed", s.collapsed);
	a.I("st.fallbackReason", s.fallbackReason);
	a.I("st.requestedCascades", s.requestedCascades);
	a.I("st.fallbackCascade", s.fallbackCascade);
	a.I("st.wholeLightCascade", s.wholeLightCascade);
	a.I("st.cascadeCount", s.cascadeCount);
	a.I("st.atlasGrid", s.atlasGrid);
	a.I("st.tileSize", s.tileSize);
	a.F("st.projectionPad", s.projectionPad);
	a.F("st.projectionScale", s.projectionScale);
	for (int p = 0; p < 4; p++) {
		for (int k = 0; k < 4; k++) {
			a.F(OracleKey("st.base.", p, ".", k), s.projectedBaseClipPlanes[p][k]);
		}
	}
	for (int k = 0; k < 16; k++) {
		a.F(OracleKey("st.shadowMatrix.", k), s.shadowMatrix[k]);
	}
	if (!wholeState) {
		return;
	}
	const struct {
		const char *name;
		const float *v;
	} arrays[] = {{"cascadeSplitDepths", s.cascadeSplitDepths}, {"cascadeBiasScale", s.cascadeBiasScale},
	              {"texelDepthBias", s.texelDepthBias},         {"worldTexelSize", s.worldTexelSize},
	              {"distantDepthTexelScale", s.distantDepthTexelScale},
	              {"sliceNear", s.sliceNear},                   {"sliceFar", s.sliceFar},
	              {"depthRange", s.depthRange},                 {"clipZExtent", s.clipZExtent}};
	for (int c = 0; c < 4; c++) {
		for (const auto &arr : arrays) {
			a.F(OracleKey("st.", arr.name, ".", c), arr.v[c]);
		}
		for (int p = 0; p < 4; p++) {
			for (int k = 0; k < 4; k++) {
				a.F(OracleKey("st.planes.", c, ".", p, ".", k), s.projectedClipPlanes[c][p][k]);
			}
			a.F(OracleKey("st.rects.", c, ".", p), s.projectedAtlasRect[c][p]);
		}
		const shadowMapCascadeFit_s &f = s.cascadeFits[c];
		const OracleKey fk("st.fits.", c, ".");
		a.I(OracleKey(fk, "attempted"), f.attempted);
		a.I(OracleKey(fk, "fitted"), f.fitted);
		a.I(OracleKey(fk, "mixedW"), f.mixedW);
		a.I(OracleKey(fk, "collapsedBounds"), f.collapsedBounds);
		a.I(OracleKey(fk, "reason"), f.reason);
		a.I(OracleKey(fk, "samples"), f.samples);
		a.I(OracleKey(fk, "validSamples"), f.validSamples);
		a.I(OracleKey(fk, "invalidSamples"), f.invalidSamples);
		a.I(OracleKey(fk, "frontSamples"), f.frontSamples);
		a.I(OracleKey(fk, "behindSamples"), f.behindSamples);
		a.I(OracleKey(fk, "nearZeroSamples"), f.nearZeroSamples);
		a.I(OracleKey(fk, "nanWSamples"), f.nanWSamples);
		a.I(OracleKey(fk, "invalidNdcSamples"), f.invalidNdcSamples);
		a.F(OracleKey(fk, "sliceNear"), f.sliceNear);
		a.F(OracleKey(fk, "sliceFar"), f.sliceFar);
	}
}

// Breaks one invariant of a built state; kind picks which. The contract must name it.
void OracleBreakState(shadowMapProjectedLightState_s &s, int kind) {
	const int last = s.cascadeCount > 1 && s.cascadeCount <= 4 ? s.cascadeCount - 1 : 0;
	switch (kind) {
	case 1: s.valid = false; break;
	case 2: s.projectionScale += 0.01f; break;
	case 3: s.projectedBaseClipPlanes[1][3] += 0.01f; break;
	case 4: s.cascadeCount = 5; break;
	case 5: s.requestedCascades += 1; break;
	case 6: s.atlasGrid = 0; break;
	case 7:
		s.cascadeFits[0].attempted = true;
		s.cascadeFits[0].samples += 1;
		break;
	case 8: s.fallbackReason = 2; s.collapsed = false; break;
	case 9:
		s.atlasGrid = 2;
		s.cascadeCount = s.cascadeCount == 1 ? 2 : 1;
		break;
	case 10: s.projectedAtlasRect[last][2] = 1.5f; break;
	case 11: s.projectedClipPlanes[last][0][1] = NAN; break;
	case 12: s.sliceFar[last] = s.sliceNear[last]; break;
	case 13: s.depthRange[last] = 0.0f; break;
	case 14: s.sliceNear[last] = s.sliceFar[0] - 2.0f; break;
	case 15: s.cascadeSplitDepths[0] = 0.0f; break;
	case 16: s.projectedClipPlanes[last][3][2] += 1e-3f; break;
	case 17: s.depthRange[last] += 0.5f; break;
	case 18: s.fallbackCascade = 5; break;
	case 19: s.cascadeFits[s.fallbackCascade >= 0 && s.fallbackCascade < 4 ? s.fallbackCascade : 0].reason = 3; break;
	case 20:
		// A collapsed state that kept its cascades.
		s.atlasGrid = 2;
		s.cascadeCount = 2;
		break;
	case 21: s.projectionPad = -1.0f; break;
	case 22: s.worldTexelSize[last] = INFINITY; break;
	default: break;
	}
}

// ---- random inputs ----

class OracleRandom {
public:
	explicit OracleRandom(uint32_t seed) : gen(seed) {}
	float Unit() { return static_cast<float>(gen() >> 8) * (1.0f / 16777216.0f); }
	float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
	int Int(int lo, int hi) { return lo + static_cast<int>(gen() % static_cast<uint32_t>(hi - lo + 1)); }
	bool Chance(float p) { return Unit() < p; }
	kaVec3 Vec(float lo, float hi) { return kaVec3(Range(lo, hi), Range(lo, hi), Range(lo, hi)); }
	kaVec3 Dir() {
		kaVec3 v;
		do {
			v = Vec(-1.0f, 1.0f);
		} while (v.LengthSqr() < 0.01f || v.LengthSqr() > 1.0f);
		v.Normalize();
		return v;
	}
	kaMat3 Axis() { return kaAngles(Range(-90, 90), Range(0, 360), Range(-180, 180)).ToMat3(); }
	// A number short enough to print and parse back to the same float on both sides.
	std::string Short(float lo, float hi) {
		char buf[32];
		std::snprintf(buf, sizeof(buf), "%.4g", Range(lo, hi));
		return buf;
	}

private:
	std::mt19937 gen;
};

struct OracleCVar {
	kaCVar *var;
	const char *name;
};

const OracleCVar oracleCVars[] = {
    {&r_shadowMapPointLights, "r_shadowMapPointLights"},
    {&r_shadowMapCSM, "r_shadowMapCSM"},
    {&r_shadowMapProjectedCSM, "r_shadowMapProjectedCSM"},
    {&r_shadowMapCascadeCount, "r_shadowMapCascadeCount"},
    {&r_shadowMapDistantFilterScale, "r_shadowMapDistantFilterScale"},
    {&r_shadowMapFilterRadius, "r_shadowMapFilterRadius"},
    {&r_shadowMapFilterTaps, "r_shadowMapFilterTaps"},
    {&r_shadowMapFilterMode, "r_shadowMapFilterMode"},
    {&r_shadowMapPCSSLightRadius, "r_shadowMapPCSSLightRadius"},
    {&r_shadowMapPCSSMaxRadius, "r_shadowMapPCSSMaxRadius"},
    {&r_shadowMapPointFarScale, "r_shadowMapPointFarScale"},
    {&r_shadowMapPointBias, "r_shadowMapPointBias"},
    {&r_shadowMapPointNormalBias, "r_shadowMapPointNormalBias"},
    {&r_shadowMapTexelBiasScale, "r_shadowMapTexelBiasScale"},
    {&r_shadowMapNormalOffsetScale, "r_shadowMapNormalOffsetScale"},
    {&r_shadowMapPointMaxWorldBias, "r_shadowMapPointMaxWorldBias"},
    {&r_shadowMapSize, "r_shadowMapSize"},
    {&r_shadowMapProjectedCacheSize, "r_shadowMapProjectedCacheSize"},
    {&r_shadowMapProjectionPad, "r_shadowMapProjectionPad"},
    {&r_shadowMapCascadeDistance, "r_shadowMapCascadeDistance"},
    {&r_shadowMapCascadeLambda, "r_shadowMapCascadeLambda"},
    {&r_shadowMapCascadeBlend, "r_shadowMapCascadeBlend"},
    {&r_shadowMapCascadeStabilize, "r_shadowMapCascadeStabilize"},
    {&r_shadowMapCascadeFarMap, "r_shadowMapCascadeFarMap"},
    {&r_znear, "r_znear"},
};

// Values within each variable's range, as strings both sides parse alike.
std::vector<std::string> OracleRandomCVars(OracleRandom &rng) {
	auto b = [&](float p) { return std::string(rng.Chance(p) ? "1" : "0"); };
	auto i = [&](int lo, int hi) { return std::to_string(rng.Int(lo, hi)); };
	return {b(0.9f),
	        b(0.7f),
	        b(0.8f),
	        i(1, 4),
	        rng.Short(0, 1),
	        rng.Short(0, 8),
	        i(1, 13),
	        i(0, 2),
	        rng.Short(0, 16),
	        rng.Short(0, 16),
	        rng.Short(1, 4),
	        rng.Short(0, 0.05f),
	        rng.Short(0, 0.05f),
	        rng.Short(0, 8),
	        rng.Short(0, 8),
	        rng.Chance(0.2f) ? "0" : rng.Short(0, 64),
	        std::to_string(128 << rng.Int(0, 5)),
	        i(0, 16),
	        rng.Chance(0.1f) ? "0" : rng.Short(0, 1),
	        rng.Short(64, 8192),
	        rng.Short(0, 1),
	        rng.Chance(0.1f) ? "0" : rng.Short(0, 0.5f),
	        b(0.7f),
	        b(0.6f),
	        rng.Short(0.5f, 12)};
}

// The light kinds the batch covers.
enum oracleLightKind_t {
	ORACLE_PROJECTED,
	ORACLE_FLASHLIGHT,
	ORACLE_RESTRICTED,
	ORACLE_POINT,
	ORACLE_DISTANT,
	ORACLE_DISTANT_EDGE,
	ORACLE_PARALLEL,
	ORACLE_NO_DEF,
	ORACLE_NULL,
	ORACLE_KIND_COUNT
};

struct OracleCase {
	std::vector<std::string> cvars;
	std::unique_ptr<kaRenderLightLocal> def;
	srfTriangles_s frustum = {}; // a parallel light's world bounds, when it has them
	bool hasFrustum = false;
	viewLight_s vl;
	bool hasLight = true;
	viewDef_s view;
	bool hasView = true;
	int tile = 1024, cells = 1, atlas = 4096, cube = 512, seed = 0;
	float offset = 1.5f;
};

// A frustum light's projection in the order s, t, q, falloff: s and t over the target square, q
// along the target.
void OracleProjectionPlanes(const kaVec3 &origin, const kaVec3 &target, const kaVec3 &right, const kaVec3 &up,
                            kaPlane out[4]) {
	const kaVec3 q = target * (1.0f / target.LengthSqr());
	const kaVec3 r = right * (1.0f / right.LengthSqr());
	const kaVec3 u = up * (1.0f / up.LengthSqr());
	auto through = [&](const kaVec3 &n) { return kaPlane(n.x, n.y, n.z, -(n * origin)); };
	const kaPlane Q = through(q), R = through(r), U = through(u);
	for (int k = 0; k < 4; k++) {
		out[0][k] = 0.5f * R[k] + 0.5f * Q[k];
		out[1][k] = 0.5f * U[k] + 0.5f * Q[k];
	}
	out[2] = Q;
	out[3] = through(q * 0.8f);
}

void OracleMakeCase(OracleRandom &rng, OracleCase &c, std::deque<kaMaterial> &materials,
                    std::deque<NamedTestDecl> &names, int kind) {
	c.cvars = OracleRandomCVars(rng);
	c.tile = rng.Chance(0.05f) ? rng.Int(0, 3) : (rng.Chance(0.3f) ? rng.Int(100, 5000) : (128 << rng.Int(0, 5)));
	c.cells = rng.Int(0, 3);
	c.atlas = rng.Chance(0.1f) ? rng.Int(1, 20000) : (2048 << rng.Int(0, 3));
	c.cube = rng.Int(0, 2048);
	c.seed = rng.Int(0, 1 << 30);
	c.offset = rng.Chance(0.1f) ? -1.0f : rng.Range(0, 4);
	c.vl.atlasTileSize = rng.Chance(0.5f) ? 0 : rng.Int(64, 8192);
	if (kind == ORACLE_NULL) {
		c.hasLight = false;
	}
	if (kind != ORACLE_NO_DEF && kind != ORACLE_NULL) {
		c.def = std::make_unique<kaRenderLightLocal>();
		renderLight_s &p = c.def->parms;
		p = renderLight_s{};
		p.axis = rng.Axis();
		p.origin = rng.Vec(-2000, 2000);
		p.lightRadius = rng.Vec(16, 1024);
		c.def->globalLightOrigin = p.origin;
		c.vl.def = c.def.get();
	}
	c.vl.radius = rng.Vec(0, 600);
	c.vl.axis = c.def ? c.def->parms.axis : rng.Axis();
	auto globalFromCenter = [&](const kaVec3 &center) {
		const kaMat3 &ax = c.def->parms.axis;
		return c.def->parms.origin + ax[0] * center.x + ax[1] * center.y + ax[2] * center.z;
	};
	switch (kind) {
	case ORACLE_PROJECTED:
	case ORACLE_FLASHLIGHT:
	case ORACLE_RESTRICTED:
	case ORACLE_NO_DEF: {
		const kaVec3 t = rng.Dir() * rng.Range(64, 2048);
		kaVec3 r = t.Cross(rng.Dir());
		if (r.Normalize() == 0.0f) {
			r = kaVec3(1, 0, 0);
		}
		kaVec3 u = r.Cross(t);
		u.Normalize();
		r *= rng.Range(16, 1024);
		u *= rng.Range(16, 1024);
		const kaVec3 origin = c.def ? c.def->parms.origin : rng.Vec(-2000, 2000);
		if (c.def) {
			c.def->parms.projTarget = t;
			c.def->parms.projRight = r;
			c.def->parms.projUp = u;
		}
		OracleProjectionPlanes(origin, t, r, u, c.vl.projectionPlanes);
		c.vl.globalOrigin = origin;
		if (kind == ORACLE_RESTRICTED) {
			(rng.Chance(0.5f) ? c.def->parms.hiddenInViewId : c.def->parms.onlyInViewId) = rng.Int(1, 9);
		}
		if (kind == ORACLE_NO_DEF) {
			c.vl.isPoint = rng.Chance(0.3f);
			c.vl.isParallel = rng.Chance(0.3f);
		}
		break;
	}
	case ORACLE_POINT:
	case ORACLE_DISTANT:
	case ORACLE_DISTANT_EDGE:
	case ORACLE_PARALLEL: {
		renderLight_s &p = c.def->parms;
		p.isPointLight = kind != ORACLE_PARALLEL || rng.Chance(0.5f);
		p.isParallel = kind == ORACLE_PARALLEL;
		if (kind == ORACLE_POINT) {
			p.lightCenter = rng.Chance(0.3f) ? kaVec3(0, 0, 0) : rng.Vec(-0.5f, 0.5f) * p.lightRadius.x;
		} else if (kind == ORACLE_DISTANT) {
			p.lightCenter = rng.Dir() * (p.lightRadius.Length() * rng.Range(1.2f, 8.0f));
		} else if (kind == ORACLE_DISTANT_EDGE) {
			// Along an axis, within a unit of the volume's face plus the 1% margin.
			const int axis = rng.Int(0, 2);
			const float e = p.lightRadius[axis];
			kaVec3 center(0, 0, 0);
			center[axis] = (rng.Chance(0.5f) ? 1.0f : -1.0f) * (e + std::max(1.0f, 0.0101f * e) + rng.Range(-1, 1));
			p.lightCenter = center;
		} else {
			p.lightCenter = rng.Chance(0.05f) ? kaVec3(0, 0, rng.Range(100, 4000)) : rng.Dir() * rng.Range(100, 4000);
		}
		if (kind == ORACLE_PARALLEL && rng.Chance(0.4f)) {
			// World bounds, now and then empty (the radius box then stands in).
			const kaVec3 lo = p.origin - rng.Vec(10, 3000);
			c.frustum.bounds = kaBounds(lo, rng.Chance(0.15f) ? lo - kaVec3(1, 1, 1) : lo + rng.Vec(20, 6000));
			c.hasFrustum = true;
			c.def->frustumTris = &c.frustum;
		}
		c.def->globalLightOrigin = globalFromCenter(p.lightCenter);
		c.vl.isPoint = p.isPointLight;
		c.vl.isParallel = p.isParallel;
		c.vl.globalOrigin = c.def->globalLightOrigin;
		c.vl.radius = p.lightRadius;
		kaPlane planes[4];
		OracleProjectionPlanes(p.origin, kaVec3(0, 0, -p.lightRadius.z), kaVec3(p.lightRadius.x, 0, 0),
		                       kaVec3(0, p.lightRadius.y, 0), planes);
		for (int k = 0; k < 4; k++) {
			c.vl.projectionPlanes[k] = planes[k];
		}
		break;
	}
	default: break;
	}
	if (c.def) {
		std::memcpy(static_cast<void *>(c.def->projectionPlanes), c.vl.projectionPlanes, sizeof(c.vl.projectionPlanes));
	}
	// Light materials: none, an ordinary one, or the flashlight in any case, on the view light or
	// the definition.
	const char *shader = nullptr;
	if (kind == ORACLE_FLASHLIGHT) {
		shader = rng.Chance(0.5f) ? "gfx/lights/flashlight" : "GFX/Lights/FlashLight";
	} else if (rng.Chance(0.4f)) {
		shader = rng.Chance(0.5f) ? "lights/round" : "gfx/lights/flashlight2";
	}
	if (shader != nullptr) {
		NamedTestDecl &name = names.emplace_back(shader, DECL_MATERIAL);
		kaMaterial &m = materials.emplace_back();
		m.base = &name;
		if (c.def && rng.Chance(0.5f)) {
			c.def->parms.lightMaterial = &m;
		} else {
			c.vl.lightMaterial = &m;
		}
	}
	if (rng.Chance(0.15f)) {
		c.hasView = false;
		return;
	}
	renderView_s &rv = c.view.request;
	rv.fovX = rng.Range(50, 130);
	rv.fovY = rng.Range(40, std::min(rv.fovX, 110.0f));
	rv.cramNearPlane = rng.Chance(0.2f);
	if (rng.Chance(0.15f)) {
		// An explicit frustum: left, right, up and down tangents, not always symmetric.
		rv.useFovTangents = true;
		rv.fovTangents[0] = rng.Range(0.2f, 2.0f);
		rv.fovTangents[1] = -rng.Range(0.2f, 2.0f);
		rv.fovTangents[2] = rng.Range(0.2f, 1.5f);
		rv.fovTangents[3] = -rng.Range(0.2f, 1.5f);
	}
	rv.axis = rng.Axis();
	const kaVec3 anchor = c.def ? c.def->parms.origin : c.vl.globalOrigin;
	rv.origin = rng.Chance(0.1f) ? c.vl.globalOrigin + rng.Vec(-8, 8) : anchor + rng.Vec(-1500, 1500);
}

void OracleAppendLightJson(std::string &o, const OracleCase &c) {
	if (!c.hasLight) {
		o += "null";
		return;
	}
	auto shader = [&](const kaMaterial *m) {
		if (m == nullptr) {
			o += "null";
		} else {
			OracleAppendStr(o, m->GetName());
		}
	};
	auto vec = [&](const char *name, const kaVec3 &v) {
		o += name;
		OracleAppendVec(o, v);
	};
	auto integer = [&](const char *name, long long v) {
		o += name;
		OracleAppendInt(o, v);
	};
	integer("{\"vl\":{\"isPoint\":", c.vl.isPoint);
	integer(",\"isParallel\":", c.vl.isParallel);
	vec(",\"radius\":", c.vl.radius);
	vec(",\"globalOrigin\":", c.vl.globalOrigin);
	o += ",\"shader\":";
	shader(c.vl.lightMaterial);
	integer(",\"tile\":", c.vl.atlasTileSize);
	o += ",\"planes\":[";
	for (int k = 0; k < 4; k++) {
		if (k) {
			o += ',';
		}
		OracleAppendPlane(o, c.vl.projectionPlanes[k]);
	}
	o += "]}";
	if (c.def) {
		const renderLight_s &p = c.def->parms;
		integer(",\"def\":{\"isPoint\":", p.isPointLight);
		integer(",\"isParallel\":", p.isParallel);
		integer(",\"global\":0,\"allow\":", p.onlyInViewId);
		integer(",\"suppress\":", p.hiddenInViewId);
		vec(",\"origin\":", p.origin);
		vec(",\"axis\":[", p.axis[0]);
		vec(",", p.axis[1]);
		vec(",", p.axis[2]);
		vec("],\"radius\":", p.lightRadius);
		vec(",\"center\":", p.lightCenter);
		vec(",\"right\":", p.projRight);
		vec(",\"up\":", p.projUp);
		o += ",\"shader\":";
		shader(p.lightMaterial);
		if (c.hasFrustum) {
			vec(",\"bounds\":[", c.frustum.bounds[0]);
			vec(",", c.frustum.bounds[1]);
			o += ']';
		}
		o += '}';
	}
	o += '}';
}

// Runs the engine's side of a case into a (emptied first, its storage reused): every planning
// answer, the state, its hash and contract, and a copy broken in one invariant. Returns the
// reference's request for the case, or nothing when withRequest is false (a nudged run, whose
// request nobody reads).
std::string OracleRunEngine(OracleCase &c, int breakKind, OracleAnswers &a, bool withRequest = true) {
	a.Clear();
	a.Reserve(8192, 320, 8);
	for (size_t k = 0; k < c.cvars.size(); k++) {
		oracleCVars[k].var->SetString(c.cvars[k].c_str());
	}
	const viewLight_s *light = c.hasLight ? &c.vl : nullptr;
	const viewDef_s *view = c.hasView ? &c.view : nullptr;
	const shadowMapLightClassification_s cls = R_ClassifyShadowMapLight(light);
	a.I("cls.lightClass", cls.lightClass);
	a.I("cls.usesProjectedMap", cls.usesProjectedMap);
	a.I("cls.usesPointCube", cls.usesPointCube);
	a.I("cls.distantPointProjection", cls.distantPointProjection);
	a.I("cls.projected", cls.projected);
	a.I("cls.parallel", cls.parallel);
	a.I("cls.global", cls.global);
	a.I("cls.projectedCascadeCandidate", cls.projectedCascadeCandidate);
	a.I("cls.projectedCascadeAllowed", cls.projectedCascadeAllowed);
	a.I("cls.cascaded", cls.cascaded);
	a.I("cls.cascadeCount", cls.cascadeCount);
	a.I("cls.mapKind", cls.mapKind);
	a.I("cls.mapCount", cls.mapCount);
	a.I("distant", c.def ? R_ShadowMapUsesDistantPointProjection(c.def->parms) : false);
	const shadowMapFilterSettings_s f = R_ShadowMapProjectedFilterSettings(light);
	a.I("filter.distantScaled", f.distantScaled);
	a.F("filter.radiusScale", f.radiusScale);
	a.F("filter.pcfRadius", f.pcfRadius);
	a.I("filter.pcfTaps", f.pcfTaps);
	a.I("filter.filterMode", f.filterMode);
	a.F("filter.pcssBlockerRadius", f.pcssBlockerRadius);
	a.F("filter.pcssMaxRadius", f.pcssMaxRadius);
	a.F("filter.effectiveRadius", f.effectiveRadius);
	const float far = R_ShadowMapPointFarDistance(light);
	a.F("far", far);
	const shadowMapPointReceiverSettings_s rs = R_ShadowMapPointReceiverSettings(far, c.cube);
	const shadowMapPointReceiverSettings_s adjusted[2] = {
	    R_ShadowMapPointStorageAdjustedReceiverSettings(rs, far, c.cube, false, true),
	    R_ShadowMapPointStorageAdjustedReceiverSettings(rs, far, c.cube, false, false)};
	const char *const recvKeys[3] = {"recv.", "recv16.", "recv8."};
	const shadowMapPointReceiverSettings_s *all[3] = {&rs, &adjusted[0], &adjusted[1]};
	for (int k = 0; k < 3; k++) {
		const char *p = recvKeys[k];
		a.F(OracleKey(p, "bias"), all[k]->bias);
		a.F(OracleKey(p, "normalBias"), all[k]->normalBias);
		a.F(OracleKey(p, "texelBiasScale"), all[k]->texelBiasScale);
		a.F(OracleKey(p, "normalOffset"), all[k]->normalOffset);
		a.F(OracleKey(p, "capScale"), all[k]->capScale);
	}
	a.I("tileSize", R_ShadowMapProjectedTileSize(light, c.cells, c.atlas));
	kaPlane base[4];
	R_ShadowMapBuildBaseClipPlanesForLight(light, base);
	for (int p = 0; p < 4; p++) {
		for (int k = 0; k < 4; k++) {
			a.F(OracleKey("base.", p, ".", k), base[p][k]);
		}
	}
	shadowMapProjectedLightState_s state;
	R_BuildShadowMapProjectedLightState(light, view, c.tile, state);
	// A cascaded light built without a view is left open: compare only its head.
	OracleRecordState(a, state, !(view == nullptr && cls.cascadeCount > 1));
	const std::string hash = OracleHex(static_cast<uint32_t>(R_ShadowMapProjectedStateHash(c.seed, state)));
	a.T("hash", hash);
	const char *reason = nullptr;
	RB_ShadowMapValidateProjectedStateContract(light, state, &reason);
	const char *const contract = reason != nullptr ? reason : "(null)";
	a.T("contract", contract);
	a.T("c0.hash", hash);
	a.T("c0.contract", contract);
	float steps[4];
	R_ShadowMapProjectedTexelDepthSteps(state, steps);
	for (int k = 0; k < 4; k++) {
		a.F(OracleKey("stepsum.", k), steps[k]);
		a.F(OracleKey("offs.", k), R_ShadowMapProjectedNormalOffsetWorld(state, k, c.offset, true));
		a.F(OracleKey("offw.", k), R_ShadowMapProjectedNormalOffsetWorld(state, k, c.offset, false));
	}
	shadowMapProjectedLightState_s broken = state;
	OracleBreakState(broken, breakKind);
	a.T("c1.hash", OracleHex(static_cast<uint32_t>(R_ShadowMapProjectedStateHash(c.seed, broken))));
	reason = nullptr;
	RB_ShadowMapValidateProjectedStateContract(light, broken, &reason);
	a.T("c1.contract", reason != nullptr ? reason : "(null)");
	if (!withRequest) {
		return std::string();
	}

	std::string o;
	o.reserve(8192);
	o += "{\"op\":\"light\",\"cv\":{";
	for (size_t k = 0; k < c.cvars.size(); k++) {
		o += k ? ",\"" : "\"";
		o += oracleCVars[k].name;
		o += "\":\"";
		o += c.cvars[k];
		o += '"';
	}
	o += "},\"light\":";
	OracleAppendLightJson(o, c);
	o += ",\"view\":";
	if (view == nullptr) {
		o += "null";
	} else {
		const renderView_s &rv = c.view.request;
		o += "{\"fovX\":";
		OracleAppendNum(o, rv.fovX);
		o += ",\"fovY\":";
		OracleAppendNum(o, rv.fovY);
		o += ",\"origin\":";
		OracleAppendVec(o, rv.origin);
		o += ",\"axis\":[";
		OracleAppendVec(o, rv.axis[0]);
		o += ',';
		OracleAppendVec(o, rv.axis[1]);
		o += ',';
		OracleAppendVec(o, rv.axis[2]);
		o += "],\"cram\":";
		OracleAppendInt(o, rv.cramNearPlane);
		if (rv.useFovTangents) {
			o += ",\"tangents\":";
			OracleAppendFloats(o, rv.fovTangents, 4);
		}
		o += '}';
	}
	const auto integer = [&](const char *name, long long v) {
		o += name;
		OracleAppendInt(o, v);
	};
	integer(",\"tile\":", c.tile);
	integer(",\"cells\":", c.cells);
	integer(",\"atlas\":", c.atlas);
	integer(",\"cube\":", c.cube);
	integer(",\"seed\":", c.seed);
	o += ",\"offset\":";
	OracleAppendNum(o, c.offset);
	o += ",\"cbase\":[";
	for (int p = 0; p < 4; p++) {
		if (p) {
			o += ',';
		}
		OracleAppendPlane(o, base[p]);
	}
	o += "],\"cstates\":[";
	OracleAppendStateJson(o, state);
	o += ',';
	OracleAppendStateJson(o, broken);
	o += "]}";
	return o;
}

// The reference's answers, one a request; their keys and texts point into its output, kept here.
struct OracleReference {
	std::vector<char> output;
	std::vector<OracleFlat> lines;

	size_t size() const { return lines.size(); }
	const OracleFlat &operator[](size_t i) const { return lines[i]; }
};

// Runs the reference over the requests, one line each; one parsed answer a request.
OracleReference OracleRunReference(const std::vector<std::string> &requests) {
	ScopedTempDir dir("shadowplan");
	std::string text;
	size_t bytes = 0;
	for (const std::string &r : requests) {
		bytes += r.size() + 1;
	}
	text.reserve(bytes);
	for (const std::string &r : requests) {
		text += r;
		text += '\n';
	}
	const std::string in = dir.Write("requests.jsonl", text);
	// Kept on request, to replay a difference through the reference by hand.
	if (const char *keep = std::getenv("VELMOR_SHADOW_PLAN_KEEP")) {
		WriteFile(keep, text);
	}
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/shadows/shadow_plan.py";
	const CommandResult run = RunCommand("/usr/bin/python3 -B " + ShellQuote(script) + " run " + ShellQuote(in));
	EXPECT_EQ(run.status, 0);
	OracleReference out;
	// Each line ends in a NUL in place of its line end, where the parser's strtod stops.
	out.output.assign(run.out.begin(), run.out.end());
	out.output.push_back('\0');
	char *const all = out.output.data();
	const size_t size = run.out.size();
	out.lines.reserve(requests.size());
	for (size_t at = 0; at < size;) {
		const char *nl = static_cast<const char *>(std::memchr(all + at, '\n', size - at));
		const size_t end = nl != nullptr ? static_cast<size_t>(nl - all) : size;
		all[end] = '\0';
		const std::string_view line(all + at, end - at);
		OracleFlat m;
		EXPECT_TRUE(OracleParseFlat(line, m)) << line;
		out.lines.push_back(std::move(m));
		at = end + 1;
	}
	EXPECT_EQ(out.size(), requests.size());
	return out;
}

// Within 1e-5 relative, widened by how far the engine's own value moves when its positions move by
// a couple of float steps: a value made by cancellation (a plane's distance far from the origin, a
// window from nearly equal samples) is only as good as that. floor is the absolute slack of a value
// that is a difference of two depths in 0..1.
bool OracleClose(double a, double b, double floor, double sensitivity) {
	if (std::isnan(a) || std::isnan(b)) {
		return std::isnan(a) && std::isnan(b);
	}
	if (a == b) {
		return true;
	}
	return std::fabs(a - b) <= 1e-5 * std::max(std::fabs(a), std::fabs(b)) + std::max(1e-7, floor) + 4.0 * sensitivity;
}

// Differences of values in 0..1 and near 1 carry those values' absolute rounding: a clip z extent
// (two depths), and a plane's distance (its normal, about one over the light's extent, times
// positions about that extent, summed), whose last float bits the compiler's order of operations
// decides.
double OracleAbsoluteFloor(std::string_view key) {
	if (key.find("clipZExtent") != std::string_view::npos) {
		return 1e-6;
	}
	const bool distance = key.size() > 2 && key.compare(key.size() - 2, 2, ".3") == 0;
	return distance && (key.find("planes.") != std::string_view::npos || key.find("base.") != std::string_view::npos)
	           ? 1e-6
	           : 0.0;
}

// Moves every position of a case by a relative 2^-22, a couple of float steps, some one way and
// some the other so that differences of them move too; the inverse factor undoes it.
void OracleNudge(OracleCase &c, float factor) {
	auto nudge = [&](kaVec3 &v) {
		v.x *= factor;
		v.y /= factor;
		v.z *= factor;
	};
	nudge(c.vl.globalOrigin);
	for (int k = 0; k < 4; k++) {
		c.vl.projectionPlanes[k][3] *= k % 2 ? factor : 1.0f / factor;
	}
	if (c.def) {
		nudge(c.def->parms.origin);
		nudge(c.def->globalLightOrigin);
		std::memcpy(static_cast<void *>(c.def->projectionPlanes), c.vl.projectionPlanes, sizeof(c.vl.projectionPlanes));
	}
	nudge(c.view.request.origin);
}

double OracleNumber(const OracleValue &v) {
	if (!v.isString) {
		return v.number;
	}
	if (v.text == "nan") {
		return NAN;
	}
	return v.text == "inf" ? INFINITY : (v.text == "-inf" ? -INFINITY : NAN);
}

// Each float's larger move under the two nudges, as answer + move, in the order of a's floats: the
// comparison reads the move back as that value less the answer.
void OracleNudgedFloats(const OracleAnswers &a, const OracleAnswers &up, const OracleAnswers &down,
                        std::vector<double> &out) {
	const std::vector<OracleAnswers::Number> &floats = a.Floats();
	const OracleAnswers *const nudges[2] = {&up, &down};
	// A nudged run almost always writes the same keys in the same order as a: its values are then
	// found by place, and otherwise by key, walking its sorted floats alongside a's.
	const bool byPlace[2] = {up.FloatsWrittenAs(a), down.FloatsWrittenAs(a)};
	size_t at[2] = {0, 0};
	out.clear();
	out.reserve(floats.size());
	for (const OracleAnswers::Number &e : floats) {
		const double v = e.value;
		double move = 0.0;
		for (int n = 0; n < 2; n++) {
			const OracleAnswers::Number *found = nullptr;
			if (byPlace[n]) {
				found = &nudges[n]->FloatsAsWritten()[e.order];
			} else {
				const std::string_view k = a.KeyOf(e);
				const std::vector<OracleAnswers::Number> &other = nudges[n]->Floats();
				while (at[n] < other.size() && OracleKeyLess(nudges[n]->KeyOf(other[at[n]]), k)) {
					at[n]++;
				}
				if (at[n] < other.size() && nudges[n]->KeyOf(other[at[n]]) == k) {
					found = &other[at[n]];
				}
			}
			if (found != nullptr && std::isfinite(found->value) && std::isfinite(v)) {
				move = std::max(move, std::fabs(found->value - v));
			}
		}
		out.push_back(v + move);
	}
}

// Compares one case; returns the differing keys (at most a few, for the log). nudged, when given,
// holds OracleNudgedFloats' values for a.
std::vector<std::string> OracleCompare(const OracleAnswers &a, const OracleFlat &ref,
                                       const std::vector<double> *nudged = nullptr, bool decisionsOnly = false) {
	std::vector<std::string> diffs;
	// A source within a unit of its volume's face sees the nearest corners at a depth near 1, where
	// any two float builds of the projection part in the fourth digit: such a light is held to its
	// decisions and to what the reference makes of the engine's own state.
	auto skipped = [&](std::string_view k) {
		if (!decisionsOnly) {
			return false;
		}
		for (const char *p : {"base.", "st.", "offs.", "offw.", "stepsum.", "contract"}) {
			if (k.compare(0, std::strlen(p), p) == 0) {
				return true;
			}
		}
		return false;
	};
	auto missing = [&](std::string_view k) {
		diffs.push_back(std::string(k) + " missing from the reference");
	};
	for (const OracleAnswers::Number &e : a.Exact()) {
		const std::string_view k = a.KeyOf(e);
		const double v = e.value;
		const OracleValue *it = ref.Find(k);
		if (skipped(k)) {
			continue;
		} else if (it == nullptr) {
			missing(k);
		} else if (OracleNumber(*it) != v) {
			diffs.push_back(std::string(k) + ": engine " + OracleNum(v) + " reference " + OracleNum(OracleNumber(*it)));
		}
	}
	const std::vector<OracleAnswers::Number> &floats = a.Floats();
	for (size_t n = 0; n < floats.size(); n++) {
		const std::string_view k = a.KeyOf(floats[n]);
		const double v = floats[n].value;
		const OracleValue *it = ref.Find(k);
		if (skipped(k)) {
			continue;
		} else if (it == nullptr) {
			missing(k);
		} else if (!OracleClose(v, OracleNumber(*it), OracleAbsoluteFloor(k),
		                        nudged != nullptr && std::isfinite((*nudged)[n]) ? std::fabs((*nudged)[n] - v) : 0.0)) {
			diffs.push_back(std::string(k) + ": engine " + OracleNum(v) + " reference " + OracleNum(OracleNumber(*it)));
		}
	}
	for (const OracleAnswers::Text &e : a.Texts()) {
		const std::string_view k = a.KeyOf(e), v = a.TextOf(e);
		if (k == "hash") {
			continue; // the reference hashes its own floats; the engine's state is hashed as c0
		}
		const OracleValue *it = ref.Find(k);
		if (skipped(k)) {
			continue;
		} else if (it == nullptr) {
			missing(k);
		} else if (it->text != v) {
			diffs.push_back(std::string(k) + ": engine \"" + std::string(v) + "\" reference \"" +
			                std::string(it->text) + "\"");
		}
	}
	return diffs;
}

class ShadowPlanOracleTest : public ::testing::Test {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		for (const OracleCVar &c : oracleCVars) {
			saved.push_back(c.var->GetString());
		}
	}
	void TearDown() override {
		for (size_t k = 0; k < saved.size(); k++) {
			oracleCVars[k].var->SetString(saved[k].c_str());
		}
	}
	ScopedConsoleSystems console;
	std::vector<std::string> saved;
};

TEST_F(ShadowPlanOracleTest, RandomLightsAndViewsAgreeWithTheReference) {
	const int cases = 10000;
	OracleRandom rng(163);
	// The names outlive the materials that point at them.
	std::deque<NamedTestDecl> names;
	std::deque<kaMaterial> materials;
	std::vector<std::string> requests;
	std::vector<OracleAnswers> answers(cases);
	std::vector<std::vector<double>> nudged(cases);
	std::vector<int> kinds(cases);
	std::set<std::string> reasons;
	OracleAnswers up, down; // the nudged runs' answers, refilled each case
	requests.reserve(cases);
	for (int i = 0; i < cases; i++) {
		kinds[i] = rng.Chance(0.02f) ? ORACLE_NULL : rng.Int(0, ORACLE_NULL - 1);
		OracleCase c;
		OracleMakeCase(rng, c, materials, names, kinds[i]);
		const int breakKind = rng.Int(0, 22);
		const float nudge = 1.0f + 1.0f / 4194304.0f;
		OracleNudge(c, nudge);
		OracleRunEngine(c, breakKind, up, false);
		OracleNudge(c, 1.0f / nudge);
		OracleNudge(c, 1.0f / nudge);
		OracleRunEngine(c, breakKind, down, false);
		OracleNudge(c, nudge);
		requests.push_back(OracleRunEngine(c, breakKind, answers[i]));
		OracleNudgedFloats(answers[i], up, down, nudged[i]);
		reasons.insert(std::string(answers[i].TextAt("contract")));
		reasons.insert(std::string(answers[i].TextAt("c1.contract")));
	}
	const auto ref = OracleRunReference(requests);
	ASSERT_EQ(ref.size(), requests.size());
	int failed = 0, ownHashes = 0;
	for (int i = 0; i < cases; i++) {
		const std::vector<std::string> diffs = OracleCompare(answers[i], ref[i], &nudged[i], kinds[i] == ORACLE_DISTANT_EDGE);
		const OracleValue *h = ref[i].Find("hash");
		ownHashes += h != nullptr && h->text == answers[i].TextAt("hash");
		if (!diffs.empty() && ++failed <= 20) {
			std::string text;
			for (size_t k = 0; k < diffs.size() && k < 8; k++) {
				text += "\n  " + diffs[k];
			}
			ADD_FAILURE() << "case " << i << " (kind " << kinds[i] << "): " << diffs.size() << " differences" << text
			              << "\n  request: " << requests[i].substr(0, 1500);
		}
	}
	EXPECT_EQ(failed, 0);
	std::printf("shadow plan oracle: %d of %d cases differ; the reference's own state hashes equal on %d\n", failed,
	            cases, ownHashes);
	// Every contract text is produced by some state of the batch.
	const char *const texts[] = {"ok",
	                             "null light",
	                             "point light reached projected path",
	                             "state not valid",
	                             "invalid projected projection pad or scale",
	                             "projected base clip planes do not match padded light projection",
	                             "cascade count outside projected-state limits",
	                             "requested cascade count differs from classification",
	                             "invalid tile size or atlas grid",
	                             "projected sample fit accounting is inconsistent",
	                             "projected fallback reason does not match sample validation",
	                             "invalid projected cascade fallback",
	                             "CSM projected state does not match classification",
	                             "single projected state has multiple cascades",
	                             "projected atlas rect outside bounds",
	                             "projected clip planes contain invalid values",
	                             "projected slice range is invalid",
	                             "projected depth range is invalid",
	                             "projected slice ranges are not monotonic",
	                             "projected split depths are not monotonic",
	                             "projected cascade depth/Q rows diverge from the base convention",
	                             "projected cascade bias depth normalization is not uniform"};
	for (const char *t : texts) {
		EXPECT_EQ(reasons.count(t), 1u) << t;
	}
}

TEST_F(ShadowPlanOracleTest, FitsSlotsGeometryWindowsAndBudgetsAgreeWithTheReference) {
	OracleRandom rng(1163);
	std::vector<std::string> requests;
	std::vector<OracleAnswers> answers;
	for (int i = 0; i < 2000; i++) {
		OracleAnswers a;
		std::ostringstream o;
		switch (i % 7) {
		case 0: {
			// Tiles up to 16384 with two cells and many copies: costs pass 32 bits and saturate.
			const int count = rng.Chance(0.1f) ? rng.Int(60, 80) : rng.Int(0, 40);
			std::vector<shadowMapAtlasRequest_s> reqs(count);
			o << "{\"op\":\"fit\",\"atlas\":";
			const int atlas = rng.Chance(0.1f) ? rng.Int(0, 20000) : (2048 << rng.Int(0, 3));
			o << atlas << ",\"requests\":[";
			for (int k = 0; k < count; k++) {
				shadowMapAtlasRequest_s &r = reqs[k];
				r.size = rng.Chance(0.05f) ? rng.Int(-2, 2) : (rng.Chance(0.2f) ? rng.Int(1, 16384) : 128 << rng.Int(0, 7));
				r.minSize = rng.Chance(0.5f) ? R_ShadowMapAtlasMinTileSize(r.size) : rng.Int(0, 4096);
				r.cellsPerSide = rng.Int(0, 2);
				r.copies = rng.Chance(0.05f) ? rng.Int(-1, 1 << 30) : rng.Int(0, 3);
				r.priority = rng.Chance(0.3f) ? static_cast<float>(rng.Int(0, 5)) : (rng.Chance(0.1f) ? 1e30f : rng.Range(0, 5000));
				o << (k ? "," : "") << "{\"size\":" << r.size << ",\"minSize\":" << r.minSize << ",\"cellsPerSide\":"
				  << r.cellsPerSide << ",\"copies\":" << r.copies << ",\"priority\":" << OracleNum(r.priority) << "}";
			}
			o << "]}";
			a.I("ok", R_ShadowMapFitAtlasTiles(atlas, count ? reqs.data() : nullptr, count));
			for (int k = 0; k < count; k++) {
				a.I("size." + std::to_string(k), reqs[k].size);
			}
			break;
		}
		case 1: {
			const int at = rng.Chance(0.2f) ? rng.Int(-5, 20000) : 2048 << rng.Int(0, 3);
			const int tile = rng.Chance(0.1f) ? rng.Int(-5, 5) : (rng.Chance(0.1f) ? 1 << rng.Int(20, 30) : rng.Int(1, 20000));
			const int cells = rng.Int(-1, 3), size = rng.Int(-10, 20000);
			o << "{\"op\":\"geom\",\"atlas\":" << at << ",\"tile\":" << tile << ",\"cells\":" << cells
			  << ",\"size\":" << size << "}";
			a.I("edge", static_cast<double>(R_ShadowMapAtlasBlockEdge(tile, cells)));
			a.I("root", static_cast<double>(R_ShadowMapAtlasRootEdge(at)));
			a.I("capacity", static_cast<double>(R_ShadowMapAtlasBlockCapacity(at, tile, cells)));
			a.I("minTile", R_ShadowMapAtlasMinTileSize(size));
			break;
		}
		case 2: {
			const int args[5] = {rng.Int(-2, 120), rng.Chance(0.5f) ? rng.Int(64, 8192) : rng.Int(-10, 100),
			                     rng.Chance(0.1f) ? rng.Int(-1, 1) : 64 << rng.Int(0, 6), rng.Int(0, 8),
			                     rng.Int(-5, 120)};
			o << "{\"op\":\"slots\",\"args\":[" << args[0] << "," << args[1] << "," << args[2] << "," << args[3] << ","
			  << args[4] << "]}";
			a.I("slots", R_ShadowMapPointCacheSlotLimitFor(args[0], args[1], args[2], args[3], args[4]));
			break;
		}
		case 3: {
			const float t = rng.Chance(0.1f) ? rng.Range(-5, 0.01f) : rng.Range(0.1f, 300);
			const int adv[4] = {rng.Int(0, 2000), rng.Int(0, 2000), rng.Int(0, 2000), rng.Int(0, 600)};
			o << "{\"op\":\"windows\",\"t\":" << OracleNum(t) << ",\"advance\":[" << adv[0] << "," << adv[1] << ","
			  << adv[2] << "," << adv[3] << "]}";
			a.I("dynamic", R_ShadowMapDynamicCasterFramesFor(t));
			a.I("moving", R_ShadowMapMovingLightFramesFor(t));
			a.I("advance", R_ShadowMapAdvanceLiveCasterSince(adv[0], adv[1], adv[2], adv[3]));
			break;
		}
		case 4: {
			const std::string size = std::to_string(rng.Int(128, 4096)), cache = std::to_string(rng.Int(0, 16));
			r_shadowMapSize.SetString(size.c_str());
			r_shadowMapProjectedCacheSize.SetString(cache.c_str());
			const int maps = rng.Int(0, 16), tile = rng.Chance(0.1f) ? rng.Int(-2, 2) : rng.Int(1, 16384);
			const long long budget = rng.Chance(0.1f) ? rng.Int(-5, 5) : static_cast<long long>(rng.Int(0, 1 << 30)) * 16;
			const long long used = rng.Chance(0.1f) ? -rng.Int(0, 100) : static_cast<long long>(rng.Int(0, 1 << 30)) * 8;
			o << "{\"op\":\"budget\",\"cv\":{\"r_shadowMapSize\":\"" << size << "\",\"r_shadowMapProjectedCacheSize\":\""
			  << cache << "\"},\"args\":[" << maps << "," << tile << "," << budget << "," << used << "]}";
			a.I("for", static_cast<double>(R_ShadowMapProjectedCacheTexelBudgetFor(maps, tile)));
			a.I("budget", static_cast<double>(R_ShadowMapProjectedCacheTexelBudget()));
			a.I("admits", R_ShadowMapProjectedCacheAdmits(budget, used, tile));
			break;
		}
		case 5: {
			// The frame clock from its start: steady frames, stalls, repeats and jumps past a second.
			R_ShadowMapResetFrameTiming();
			const int savedFrame = tr.frameCount;
			int msec = rng.Int(0, 3000), frame = rng.Int(0, 50);
			o << "{\"op\":\"frames\",\"frames\":[";
			for (int k = 0; k < 40; k++) {
				const int kind = rng.Int(0, 9);
				msec += kind == 0 ? 0 : (kind == 1 ? rng.Int(1001, 5000) : (kind == 2 ? rng.Int(100, 1000) : rng.Int(1, 40)));
				frame += rng.Chance(0.1f) ? 0 : 1;
				tr.frameCount = frame;
				R_ShadowMapBeginFrame(msec);
				o << (k ? "," : "") << "[" << msec << "," << frame << "]";
				const std::string ks = "." + std::to_string(k);
				a.I("dynamic" + ks, R_ShadowMapDynamicCasterFrames());
				a.I("moving" + ks, R_ShadowMapMovingLightFrames());
				a.I("since" + ks, R_ShadowMapLiveCasterSinceFrame());
			}
			o << "]}";
			tr.frameCount = savedFrame;
			R_ShadowMapResetFrameTiming();
			break;
		}
		default: {
			const int t = rng.Chance(0.2f) ? rng.Int(0, 5000) : 64 << rng.Int(0, 7);
			const float x = rng.Chance(0.1f) ? rng.Range(-1, 2) : std::exp(rng.Range(-10, 0.2f));
			const float lo = rng.Range(-1.3f, 1.1f), hi = lo + rng.Range(0, 1.2f), g = rng.Range(0, 0.05f);
			const float c = rng.Range(-1.2f, 1.2f);
			const bool stab = rng.Chance(0.7f);
			o << "{\"op\":\"quant\",\"t\":" << t << ",\"x\":" << OracleNum(x) << ",\"c\":" << OracleNum(c)
			  << ",\"lo\":" << OracleNum(lo) << ",\"hi\":" << OracleNum(hi) << ",\"g\":" << OracleNum(g)
			  << ",\"stab\":" << stab << "}";
			const float q = R_ShadowMapQuantizeCascadeExtent(x, t);
			a.F("q", q);
			a.F("snap", R_ShadowMapSnapCascadeCenter(c, q, t));
			break;
		}
		}
		requests.push_back(o.str());
		answers.push_back(a);
	}
	const auto ref = OracleRunReference(requests);
	ASSERT_EQ(ref.size(), requests.size());
	int failed = 0;
	for (size_t i = 0; i < requests.size(); i++) {
		const std::vector<std::string> diffs = OracleCompare(answers[i], ref[i]);
		if (!diffs.empty() && ++failed <= 20) {
			ADD_FAILURE() << "request " << requests[i].substr(0, 1500) << "\n  " << diffs[0];
		}
	}
	EXPECT_EQ(failed, 0);
}

// The float fold of the hash: +0 and -0 alike, everything else through its bits.
TEST_F(ShadowPlanOracleTest, HashFloatAgreesWithTheReference) {
	OracleRandom rng(2163);
	std::vector<std::string> requests;
	std::vector<OracleAnswers> answers;
	const float specials[] = {0.0f, -0.0f, 1e-4f, 2e-4f, 1e30f, 2e30f, -1.0f, 1e-40f};
	for (int i = 0; i < 400; i++) {
		const uint32_t h = static_cast<uint32_t>(rng.Int(0, 1 << 30)) * 3u;
		float x;
		if (i < 8) {
			x = specials[i];
		} else {
			// Finite values only: a NaN's bits do not survive the text between the two sides.
			do {
				const uint32_t bits = static_cast<uint32_t>(rng.Int(0, 1 << 30)) << 1 | static_cast<uint32_t>(i & 1);
				std::memcpy(&x, &bits, sizeof(x));
			} while (!std::isfinite(x));
		}
		requests.push_back("{\"op\":\"hashfloat\",\"h\":\"" + OracleHex(h) + "\",\"x\":" + OracleNum(x) + "}");
		OracleAnswers a;
		a.T("h", OracleHex(static_cast<uint32_t>(R_ShadowMapHashFloat(static_cast<int>(h), x))));
		answers.push_back(a);
	}
	const auto ref = OracleRunReference(requests);
	ASSERT_EQ(ref.size(), requests.size());
	for (size_t i = 0; i < requests.size(); i++) {
		const std::vector<std::string> diffs = OracleCompare(answers[i], ref[i]);
		EXPECT_TRUE(diffs.empty()) << requests[i] << " " << (diffs.empty() ? "" : diffs[0]);
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
