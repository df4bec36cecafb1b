#include "sound/SoundShader.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

namespace {

// The chunks a WAV file's length needs come first in every file written by real tools; a header
// is not read past this.
const int MAX_WAV_HEADER = 4096;

uint32_t Le32(const unsigned char *p) {
	return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
	       static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const unsigned char *p) {
	return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool IsSampleName(const kaStr &token) {
	kaStr extension;
	token.ExtractFileExtension(extension);
	return extension.Icmp("wav") == 0 || extension.Icmp("ogg") == 0;
}

} // namespace

float Sound_WavDuration(const unsigned char *header, int headerLength, int fileLength) {
	if (header == nullptr || headerLength < 12 || std::memcmp(header, "RIFF", 4) != 0 ||
	    std::memcmp(header + 8, "WAVE", 4) != 0) {
		return 0.0f;
	}
	uint32_t sampleRate = 0;
	uint32_t byteRate = 0;
	uint16_t blockAlign = 0;
	uint16_t format = 0;
	bool haveFormat = false;
	// 64-bit offsets: chunk sizes are the file's word and may be anything.
	int64_t offset = 12;
	while (offset + 8 <= headerLength) {
		const unsigned char *chunk = header + offset;
		const int64_t size = Le32(chunk + 4);
		if (std::memcmp(chunk, "fmt ", 4) == 0) {
			if (size < 16 || offset + 8 + 16 > headerLength) {
				return 0.0f;
			}
			format = Le16(chunk + 8);
			sampleRate = Le32(chunk + 12);
			byteRate = Le32(chunk + 16);
			blockAlign = Le16(chunk + 20);
			haveFormat = true;
		} else if (std::memcmp(chunk, "data", 4) == 0) {
			if (!haveFormat) {
				return 0.0f;
			}
			// A size past the end of the file (a stream's placeholder, or a cut file) counts what is there.
			int64_t bytes = size;
			const int64_t remaining = static_cast<int64_t>(fileLength) - (offset + 8);
			if (bytes > remaining) {
				bytes = remaining > 0 ? remaining : 0;
			}
			// PCM, IEEE float and extensible formats play blockAlign bytes per frame; others say
			// their rate.
			const bool framed = format == 1 || format == 3 || format == 0xFFFE;
			const double bytesPerSecond = framed ? static_cast<double>(sampleRate) * blockAlign : byteRate;
			if (bytesPerSecond <= 0.0) {
				return 0.0f;
			}
			return static_cast<float>(static_cast<double>(bytes) / bytesPerSecond);
		}
		// Chunks are padded to an even size.
		offset += 8 + size + (size & 1);
	}
	return 0.0f;
}

bool kaSoundShader::Parse(const char *text, const int textLength, bool noCaching) {
	const bool parsed = kaDeclPlain::Parse(text, textLength, noCaching);
	parms = {};
	sampleName.Empty();
	lengthKnown = false;
	length = 0.0f;

	kaLexer src;
	src.LoadMemory(GetKeptText(), static_cast<int>(std::strlen(GetKeptText())), GetFileName(), GetLineNum());
	src.SetFlags(DECL_LEXER_FLAGS | LEXER_NO_WARNINGS | LEXER_NO_ERRORS);
	kaToken token;
	if (!src.SkipUntilString("{")) {
		return parsed;
	}
	int depth = 1;
	while (depth > 0 && src.ReadToken(&token)) {
		if (token.type == TOKEN_PUNCTUATION) {
			if (token == "{") {
				depth++;
			} else if (token == "}") {
				depth--;
			}
		} else if (token.Icmp("looping") == 0) {
			parms.soundShaderFlags |= SSF_LOOPING;
		} else if (sampleName.IsEmpty() && IsSampleName(token)) {
			sampleName = token;
		}
	}
	return parsed;
}

void kaSoundShader::FreeData() {
	kaDeclPlain::FreeData();
	parms = {};
	sampleName.Empty();
	lengthKnown = false;
	length = 0.0f;
}

float kaSoundShader::GetTimeLength() const {
	if (lengthKnown) {
		return length;
	}
	lengthKnown = true;
	length = 0.0f;
	if (sampleName.IsEmpty() || fileSystem == nullptr) {
		return length;
	}
	kaFile *file = fileSystem->OpenFileRead(sampleName.c_str());
	if (file == nullptr) {
		return length;
	}
	const int fileLength = file->Length();
	std::vector<unsigned char> header(static_cast<size_t>(fileLength > 0 && fileLength < MAX_WAV_HEADER ? fileLength
	                                                                                                       : MAX_WAV_HEADER));
	const int read = file->Read(header.data(), static_cast<int>(header.size()));
	fileSystem->CloseFile(file);
	if (read > 0) {
		length = Sound_WavDuration(header.data(), read, fileLength);
	}
	return length;
}
