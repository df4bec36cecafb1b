// GUI, effect and declaration text through the preprocessing parser. The first three bytes choose
// the lexer flags and the operations; the rest is split at zero bytes into the main source and the
// files it may include, served by a small in-memory file system as "0.h", "1.h", "dir/2.h", ...

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/File_Memory.h"
#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "lib/text/Parser.h"

namespace {

// Include files are looked up without regard to case, and nothing can be written or opened by OS
// path, so every file the parser sees comes from the input.
class FuzzFileSystem : public MemoryFileSystem {
public:
	kaFile *OpenFileRead(const char *relativePath, bool, const char *) override {
		for (size_t i = 0; i < includes.size(); i++) {
			if (kaStr::Icmp(Name(i).c_str(), relativePath) == 0) {
				return new kaFile_Memory(relativePath, includes[i].data(), static_cast<int>(includes[i].size()));
			}
		}
		return nullptr;
	}
	kaFile *OpenFileWrite(const char *, const char *) override { return nullptr; }
	kaFile *OpenExplicitFileRead(const char *) override { return nullptr; }
	kaFile *OpenExplicitFileWrite(const char *) override { return nullptr; }
	bool FilenameCompare(const char *s1, const char *s2) const override { return kaStr::Icmp(s1, s2) != 0; }

	static std::string Name(size_t i) { return (i % 3 == 2 ? "dir/" : "") + std::to_string(i) + ".h"; }

	std::vector<std::string> includes;
};

FuzzFileSystem fuzzFileSystem;

const punctuation_s customPunctuation[] = {
	{"#", 1}, {"$", 2}, {"(", 44}, {")", 45}, {",", 40}, {"##", 4}, {"+", 29}, {"-", 30}, {"{", 46}, {"}", 47},
	{"<", 38}, {">", 37}, {"\\", 50}, {nullptr, 0}};

// Output is capped: defines may legitimately multiply text, which is not what this target looks for.
const int MAX_TOKENS = 20000;

void CheckToken(kaToken &token) {
	if (token.type < TOKEN_STRING || token.type > TOKEN_PUNCTUATION) {
		__builtin_trap();
	}
	if (token.flags & ~TOKEN_FLAG_NO_EXPAND) {
		__builtin_trap();
	}
	if (token.type == TOKEN_NUMBER) {
		token.GetDoubleValue();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	kaLib::fileSystem = &fuzzFileSystem;
	if (size < 3) {
		return 0;
	}
	const int flags = (data[0] | (data[1] << 8)) & 0x3FFF;
	const int ops = data[2];

	std::vector<std::string> parts;
	parts.emplace_back();
	for (size_t i = 3; i < size; i++) {
		if (data[i] == 0) {
			parts.emplace_back();
		} else {
			parts.back() += static_cast<char>(data[i]);
		}
	}
	// Exactly sized, unterminated: reading past the end is caught.
	std::vector<char> source(parts[0].begin(), parts[0].end());
	fuzzFileSystem.includes.assign(parts.begin() + 1, parts.end());

	if (ops & 0x40) {
		Guarded([] { kaParser::AddGlobalDefine("GLOBAL(x) x + 1"); });
	}
	{
		kaParser parser(flags);
		if (ops & 0x20) {
			parser.SetPunctuations(customPunctuation);
		}
		parser.SetIncludePath("dir");
		Guarded([&] { parser.LoadMemory(source.empty() ? "" : source.data(), static_cast<int>(source.size()), "main"); });
		if (ops & 0x10) {
			parser.AddBuiltinDefines();
		}
		Guarded([&] { parser.AddDefine("LOCAL(a, b) a ## b #a"); });

		int tokens = 0;
		kaToken token;
		kaStr text;
		float values[4];
		for (int round = 0; round < 64 && tokens < MAX_TOKENS; round++) {
			Guarded([&] {
				switch ((ops + round) & 7) {
				case 0: parser.ParseBracedSection(text, round % 3 - 1); break;
				case 1: parser.SkipBracedSection(round & 1); break;
				case 2: parser.Parse1DMatrix(3, values, round & 1); break;
				case 3: parser.ParseInt(); parser.ParseFloat(); parser.ParseBool(); break;
				case 4: parser.ParseRestOfLine(text); parser.SkipRestOfLine(); break;
				case 5: parser.SetMarker(); parser.ReadToken(&token); parser.GetStringFromMarker(text, round & 1); break;
				case 6: parser.ParseBracedSectionExact(text, round % 3 - 1); break;
				default: parser.Parse1DMatrixLegacy(2, values); break;
				}
			});
			Guarded([&] {
				while (tokens < MAX_TOKENS && parser.ReadToken(&token)) {
					CheckToken(token);
					tokens++;
					if ((tokens & 15) == 0) {
						parser.UnreadToken(&token);
						parser.ReadTokenOnLine(&token);
					}
				}
			});
		}
	}
	kaParser::RemoveAllGlobalDefines();
	kaLib::fileSystem = nullptr;
	return 0;
}
