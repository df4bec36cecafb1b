/*
 * Turns the text of a sound declaration into playback parameters and a list of sample names, then
 * answers questions about both. Parse resets the object, reads the text token by token and queues
 * the accepted samples for decoding. Later, SampleForDiversity chooses an index and
 * SampleMilliseconds and GetTimeLength look the sample up by name in soundSampleCache, so the
 * shader holds names and the cache holds the sound. The set of warned keywords is shared by all
 * shaders until Sound_ForgetShaderWarnings empties it.
 */
#include "sound/SoundShader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include "engine/common/Common.h"
#include "engine/decls/DeclManagerLocal.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"
#include "sound/SoundSample.h"

namespace {

// "file\nkeyword" of every unknown keyword already warned about.
std::set<std::string> &WarnedKeywords() {
	static std::set<std::string> warned;
	return warned;
}

// The extension alone decides, in any letter case; nothing here checks that the file exists.
bool IsSampleName(const kaToken &token) {
	kaStr extension;
	kaStr(token).ExtractFileExtension(extension);
	return extension.Icmp("wav") == 0 || extension.Icmp("ogg") == 0;
}

// Sample names are relative paths below the game's folders.
bool IsSafeSamplePath(const kaStr &path) {
	// A colon is refused wherever it stands, and so are two dots in a row, even inside a name:
	// "sound/a..b.wav" fails.
	if (path.IsEmpty() || path[0] == '/' || path[0] == '\\' || path.Find(':') >= 0 || path.Find("..") >= 0) {
		return false;
	}
	for (int i = 0; i < path.Length(); i++) {
		if (static_cast<unsigned char>(path[i]) < 0x20) {
			return false;
		}
	}
	return true;
}

} // namespace

void Sound_ForgetShaderWarnings() {
	WarnedKeywords().clear();
}

const char *kaSoundShader::DefaultDefinition() const {
	// Silent: no sample.
	return "{\n}";
}

void kaSoundShader::Clear() {
	parms = {0.0f, 0.0f, 0.0f, 1.0f, 0};
	samples.Clear();
}

bool kaSoundShader::Parse(const char *text, const int textLength, bool /*noCaching*/) {
	// An object may be parsed more than once. The loop below only adds flags and appends samples,
	// so without this reset those of an earlier text would stay.
	Clear();
	kaLexer src;
	DeclStartBody(src, *this, text, textLength);
	kaToken token;
	bool closed = false;
	while (src.ReadToken(&token)) {
		if (token == "}") {
			closed = true;
			break;
		}
		float *value = nullptr;
		if (token.Icmp("minDistance") == 0) {
			value = &parms.minDistance;
		} else if (token.Icmp("maxDistance") == 0) {
			value = &parms.maxDistance;
		} else if (token.Icmp("volume") == 0) {
			value = &parms.volume;
		} else if (token.Icmp("frequencyShift") == 0) {
			value = &parms.frequencyShift;
		}
		if (value != nullptr) {
			bool error = false;
			const float parsed = src.ParseFloat(&error);
			// After a bad number the member keeps its default or the value an earlier line gave
			// it, and parsing goes on.
			if (error) {
				src.Warning("sound shader '%s': '%s' needs a number", GetName(), token.c_str());
			} else {
				*value = parsed;
			}
			continue;
		}
		if (token.Icmp("looping") == 0) {
			parms.soundShaderFlags |= SSF_LOOPING;
			continue;
		}
		if (token.Icmp("music") == 0) {
			parms.soundShaderFlags |= SSF_MUSIC;
			continue;
		}
		if (token.Icmp("dialogue") == 0) {
			parms.soundShaderFlags |= SSF_DIALOGUE;
			continue;
		}
		if (IsSampleName(token)) {
			kaStr path(token);
			// Slashes are made uniform before the check, so the list and the cache get the same
			// spelling.
			path.BackSlashesToSlashes();
			if (!IsSafeSamplePath(path)) {
				src.Warning("sound shader '%s': sample '%s' is not a relative path; skipped", GetName(), path.c_str());
			} else if (samples.Num() >= MAX_SAMPLES) {
				src.Warning("sound shader '%s': more than %d samples; '%s' skipped", GetName(), MAX_SAMPLES, path.c_str());
			} else {
				samples.Append(path);
			}
			continue;
		}
		// Anything else: a keyword of another game's shaders, skipped with the value on its line.
		const int line = token.line;
		// The file is part of the key, so the same keyword in a second file warns again.
		const std::string key = std::string(GetFileName()) + "\n" + token.c_str();
		if (WarnedKeywords().insert(key).second) {
			common->Warning("sound shader '%s' in %s, line %d: unknown keyword '%s' skipped", GetName(), GetFileName(),
			                line, token.c_str());
		}
		if (token == "{") {
			src.SkipBracedSection(false);
			continue;
		}
		kaToken skipped;
		// A closing brace on the keyword's line ends the shader and is no value, so it goes back
		// for the loop to find.
		if (src.ReadTokenOnLine(&skipped) && skipped == "}") {
			src.UnreadToken(&skipped);
		}
	}
	if (!closed) {
		src.Warning("sound shader '%s': no closing brace", GetName());
	}
	// Start decoding now, so the samples are ready by the time they play.
	for (int i = 0; i < samples.Num(); i++) {
		soundSampleCache.Request(samples[i].c_str());
	}
	// Bad values, skipped samples and a missing brace only warn; the shader keeps what was read.
	return true;
}

void kaSoundShader::FreeData() {
	Clear();
}

size_t kaSoundShader::Size() const {
	size_t size = sizeof(*this) + samples.Allocated();
	for (int i = 0; i < samples.Num(); i++) {
		size += samples[i].HeapAllocated();
	}
	return size;
}

int kaSoundShader::SampleForDiversity(float diversity) const {
	if (samples.Num() == 0) {
		return -1;
	}
	// Written as a negated test so that NaN also picks the first sample.
	if (!(diversity > 0.0f)) {
		return 0;
	}
	// With 3 samples, 0.5 gives 1.5 and picks index 1; 1.0 gives 3, one past the end, and is
	// pulled back to 2.
	const int index = static_cast<int>(diversity * samples.Num());
	return index >= samples.Num() ? samples.Num() - 1 : index;
}

// For example, 66150 frames at 44100 Hz give 66150 * 1000 / 44100 = 1500 ms. The shader's
// frequency shift is not applied.
int kaSoundShader::SampleMilliseconds(int index) const {
	if (index < 0 || index >= samples.Num()) {
		return 0;
	}
	const soundDecoded_t *decoded = soundSampleCache.Get(samples[index].c_str());
	if (decoded == nullptr) {
		return 0;
	}
	// A file's rate may be as low as 1 Hz: its length in milliseconds need not fit an int.
	return static_cast<int>(std::min<int64_t>(decoded->frames * 1000 / decoded->rate, INT_MAX));
}

float kaSoundShader::GetTimeLength() const {
	double longest = 0.0;
	for (int i = 0; i < samples.Num(); i++) {
		const soundDecoded_t *decoded = soundSampleCache.Get(samples[i].c_str());
		if (decoded != nullptr && decoded->Seconds() > longest) {
			longest = decoded->Seconds();
		}
	}
	return static_cast<float>(longest);
}

void kaSoundShader::List() const {
	common->Printf("%-32s %2d sample%s%s\n", GetName(), samples.Num(), samples.Num() == 1 ? " " : "s",
	               (parms.soundShaderFlags & SSF_LOOPING) != 0 ? " looping" : "");
}

void kaSoundShader::Print() const {
	// An unparsed shader holds nothing yet; its record already said so.
	if (GetState() == DECL_STATE_UNPARSED) {
		return;
	}
	common->Printf("sound shader '%s' (%s, line %d)\n", GetName(), GetFileName(), GetLineNum());
	common->Printf("  minDistance %g  maxDistance %g  volume %g dB  frequencyShift %g%s\n", parms.minDistance,
	               parms.maxDistance, parms.volume, parms.frequencyShift,
	               (parms.soundShaderFlags & SSF_LOOPING) != 0 ? "  looping" : "");
	if (samples.Num() == 0) {
		common->Printf("  no samples: silent\n");
	}
	for (int i = 0; i < samples.Num(); i++) {
		const soundDecoded_t *decoded = soundSampleCache.Get(samples[i].c_str());
		if (decoded == nullptr) {
			common->Printf("  %s: silent\n", samples[i].c_str());
		} else {
			common->Printf("  %s: %d Hz, %d channel%s, %.3f s\n", samples[i].c_str(), decoded->rate, decoded->channels,
			               decoded->channels == 1 ? "" : "s", decoded->Seconds());
		}
	}
}
