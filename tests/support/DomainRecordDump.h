/*
 * Builds JSON text by hand from render records and passes it to a Python script that hashes it.
 * The typed field writers turn their value into text and hand it to one appending method, which
 * returns the object so that calls chain. Free functions fill whole records this way, join them
 * into lists and wrap them as typed lines. The last function writes the lines to a temporary file,
 * runs the script on it and reads the hashes back.
 */
#pragma once

// The classic render domains' records as the hash reference (tests/fixtures/classic/domains/
// domain_hash.py) reads them: one JSON object per record, fields by name, floats as their 32-bit
// patterns, booleans 0/1; and the run of the reference over such lines.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/system/RendererContracts.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

class domainRecordDump {
public:
	domainRecordDump &I(const char *name, int64_t v) { return Raw(name, std::to_string(v)); }
	domainRecordDump &U(const char *name, uint64_t v) { return Raw(name, std::to_string(v)); }
	domainRecordDump &B(const char *name, bool v) { return Raw(name, v ? "1" : "0"); }
	// Writing the bit pattern keeps the value exact, with no decimal rounding: 1.0f becomes
	// 1065353216, and 0.0f and -0.0f stay distinct.
	domainRecordDump &F(const char *name, float v) { return Raw(name, std::to_string(Bits(v))); }
	// The caller vouches that v holds at least n values. {3, -1} gives [3,-1], and n of 0 gives
	// [].
	domainRecordDump &Is(const char *name, const int32_t *v, int n) {
		std::string list;
		for (int i = 0; i < n; i++) {
			list += (i ? "," : "") + std::to_string(v[i]);
		}
		return Raw(name, "[" + list + "]");
	}
	domainRecordDump &Bs(const char *name, const bool *v, int n) {
		std::string list;
		for (int i = 0; i < n; i++) {
			list += (i ? "," : "") + std::string(v[i] ? "1" : "0");
		}
		return Raw(name, "[" + list + "]");
	}
	// Takes its length from the vector, unlike the pointer forms.
	domainRecordDump &Us(const char *name, const std::vector<uint64_t> &v) {
		std::string list;
		for (size_t i = 0; i < v.size(); i++) {
			list += (i ? "," : "") + std::to_string(v[i]);
		}
		return Raw(name, "[" + list + "]");
	}
	domainRecordDump &Fs(const char *name, const float *v, int n) {
		std::string list;
		for (int i = 0; i < n; i++) {
			list += (i ? "," : "") + std::to_string(Bits(v[i]));
		}
		return Raw(name, "[" + list + "]");
	}
	// The value goes in verbatim, so a finished list or object can be nested, but a string must
	// arrive already quoted. Names are not escaped either. The comma depends on the text so far:
	// I("a", 1) then B("b", true) leaves "a":1,"b":1.
	domainRecordDump &Raw(const char *name, const std::string &json) {
		text += (text.empty() ? "" : ",") + std::string("\"") + name + "\":" + json;
		return *this;
	}
	// Adds the braces to a copy, so more fields can still be appended afterwards.
	std::string Json() const { return "{" + text + "}"; }

private:
	static uint32_t Bits(float f) {
		uint32_t b;
		// Copying the bytes avoids the undefined behaviour of reading a float through an integer
		// pointer.
		std::memcpy(&b, &f, sizeof(b));
		return b;
	}
	std::string text;
};

// The items must be JSON already: they are joined without quotes, and no items give [].
inline std::string DomainRecordDump_List(const std::vector<std::string> &items) {
	std::string out;
	for (size_t i = 0; i < items.size(); i++) {
		out += (i ? "," : "") + items[i];
	}
	return "[" + out + "]";
}

// A record line: {"type": type, "record": record}.
inline std::string DomainRecordDump_Line(const char *type, const std::string &record) {
	return std::string("{\"type\":\"") + type + "\",\"record\":" + record + "}";
}

inline std::string DomainRecordDump_Pass(const rendererEvaluatedMaterialPass_s &p) {
	domainRecordDump d;
	d.I("passIndex", p.passIndex).I("stageIndex", p.stageIndex).I("category", p.category).I("variant", p.variant);
	d.U("binding", p.binding).F("condition", p.condition).B("enabled", p.enabled).I("skipReason", p.skipReason);
	// The counts must match the record's arrays, since the dump cannot check them.
	d.Fs("colour", p.colour, 4).Fs("textureMatrix", p.textureMatrix, 6).B("blendEnabled", p.blendEnabled);
	d.I("srcBlend", p.srcBlend).I("dstBlend", p.dstBlend).I("blendOp", p.blendOp);
	d.I("srcAlphaBlend", p.srcAlphaBlend).I("dstAlphaBlend", p.dstAlphaBlend).I("alphaBlendOp", p.alphaBlendOp);
	d.B("depthTest", p.depthTest).B("depthWrite", p.depthWrite).I("depthFunc", p.depthFunc).I("cull", p.cull);
	d.I("colourMask", p.colourMask).B("alphaTest", p.alphaTest).I("alphaFunc", p.alphaFunc).F("alphaRef", p.alphaRef);
	d.I("reserved", p.reserved).I("vertexColour", p.vertexColour).B("polygonOffset", p.polygonOffset);
	d.F("polygonOffsetFactor", p.polygonOffsetFactor).F("polygonOffsetUnits", p.polygonOffsetUnits).I("order", p.order);
	return d.Json();
}

// The draw fields the material-pass domains share (either domain's draw record), passes not included.
template <typename Draw>
domainRecordDump DomainRecordDump_DrawFields(const Draw &draw) {
	// Returns the open builder rather than text, so that a caller can chain the fields of its own
	// domain before calling Json.
	domainRecordDump d;
	d.I("surfaceIndex", draw.surfaceIndex).I("sourceClass", draw.sourceClass).B("hasPacket", draw.packet.hasPacket);
	d.I("materialTableSlot", draw.materialTableSlot).Is("packetInts", draw.packet.packetInts, 3);
	d.Fs("packetFloats", draw.packet.packetFloats, 5).I("deformRole", draw.deformRole);
	d.I("deformOutcome", draw.deformOutcome).U("deformHash", draw.deformHash).Fs("transform", draw.packet.transform, 16);
	return d;
}

inline std::string DomainRecordDump_Hex(uint64_t v) {
	char text[24];
	// Zero-padded to 16 digits, so 255 gives 00000000000000ff; the buffer has room for these and
	// the terminator.
	std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
	return text;
}

// The reference's hash of each line, in order (as hex).
inline std::vector<std::string> DomainRecordDump_RunReference(const std::vector<std::string> &lines,
                                                              const char *tempName) {
	ScopedTempDir dir(tempName);
	const std::string in = dir.Path() + "/records.jsonl";
	const std::string out = dir.Path() + "/hashes.txt";
	{
		// The inner block closes the stream, which flushes the lines to disk before the script
		// opens the file.
		std::ofstream f(in);
		for (const std::string &line : lines) {
			f << line << "\n";
		}
	}
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/classic/domains/domain_hash.py";
	const CommandResult run = RunPythonFile(script, {"records", in, out});
	// A failed run is reported but does not stop here: the result may then be short or empty, so
	// check its size before indexing.
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> hashes;
	std::ifstream f(out);
	for (std::string line; std::getline(f, line);) {
		hashes.push_back(line);
	}
	return hashes;
}
