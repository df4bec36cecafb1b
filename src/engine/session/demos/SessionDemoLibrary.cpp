// The demo library's helpers and console variables that the render demos share.

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Builds the list of demo files behind the demo menu, and plays or deletes entries from it.
// ScanDemoLibrary collects paths from the demos folder, examines each file according to its
// extension, notes what may be done with it as capability bits and inserts it in sorted order into
// demoLibrary. Playing tests those bits; deleting tests them and then looks at the disk again.
// Stored texts that start with #str_ are translation keys, others are shown as they are, and the
// text helpers cut by whole characters.
kaCVar demo_uiSeek("demo_uiSeek", "0", 0x404C, "normalized preview position used by the demo playback timeline", 0.0f,
                    1.0f);
kaCVar demo_renderSeekBudgetMS("demo_renderSeekBudgetMS", "10", 0x2000A,
                               "cooperative render-demo seek budget checked between stream commands; indivisible "
                               "map/renderer work may exceed it",
                               1, 50);
kaCVar demo_recordMinFreeMB("demo_recordMinFreeMB", "256", 0x2400A,
                            "a demo recording stops cleanly when the save path's disk has less than this many "
                            "megabytes free; 0 never stops for it",
                            0, 1048576);
kaCVar demo_recordMaxSizeMB("demo_recordMaxSizeMB", "0", 0x2400A,
                            "a demo recording stops cleanly when its file reaches this many megabytes; 0 sets no "
                            "limit",
                            0, 1048576);
kaCVar demo_recordKeyframeSeconds("demo_recordKeyframeSeconds", "10", 0x2400A,
                                  "seconds of recording between keyframes, the points inside a level a seek can start "
                                  "from and playback can resume at after damage; 0 records none",
                                  0, 600);
kaCVar demo_useKeyframes("demo_useKeyframes", "1", 0x5009,
                         "a seek in a render demo starts from the keyframe before its target; 0 replays from the "
                         "level's start, for troubleshooting");


namespace {

// The result points into dict or is defaultText itself, so use or copy it while the dictionary is
// alive and unchanged.
const char *DictText(const kaDict &dict, const char *key, const char *defaultText) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : defaultText;
}

const char *ActiveGameFolder() {
	return fileSystem != nullptr ? fileSystem->GetActiveGameDir() : "";
}

bool EmberfallActive() {
	return cvarSystem != nullptr && cvarSystem->GetCVarBool("fs_emberfallActive");
}

} // namespace

// A missing or empty key counts as a match, so a demo with an empty header is accepted. A recorded
// folder must equal the active one, and a recorded campaign the one that fs_emberfallActive
// selects.
bool DemoRecordedContentMatches(const kaDict &header) {
	const char *game = DictText(header, "game", "");
	if (game[0] != '\0' && kaStr::Icmp(game, ActiveGameFolder()) != 0) {
		return false;
	}
	const char *campaign = DictText(header, "campaign", "");
	if (campaign[0] != '\0' && kaStr::Icmp(campaign, EmberfallActive() ? "emberfall" : "tharn4") != 0) {
		return false;
	}
	return true;
}

// If the demo was recorded under the folder that is active now, the campaign key decides between
// the two base folders. Any other folder is returned as recorded, and may be empty.
kaStr DemoRecordedCampaignName(const kaDict &header) {
	kaStr folder = DictText(header, "game", "");
	if (kaStr::Icmp(folder.c_str(), ActiveGameFolder()) == 0) {
		folder = kaStr::Icmp(DictText(header, "campaign", ""), "emberfall") == 0 ? "tzxbase" : "basevlq";
	}
	return folder;
}

// Gives a translation key for an empty folder and the two base folders, and plain text otherwise;
// Translated copes with both.
kaStr DemoCampaignName(const char *folder) {
	if (folder == nullptr || folder[0] == '\0' || kaStr::Icmp(folder, "basevlq") == 0) {
		return kaStr("#str_41584");
	}
	if (kaStr::Icmp(folder, "tzxbase") == 0) {
		return kaStr("#str_41585");
	}
	return DemoSanitizeText(folder, 32);
}

// -1 means unknown, which DemoFormatTime can show as dashes. Versions above 12 store their own
// durationMS. For older ones the gaps between frames are counted as two user commands each: 301
// frames at 60 Hz give 300 * 2000 / 60 = 10000 ms, and a single frame gives 0.
int DemoSummaryDurationMS(const kaDict &summary) {
	const int frames = summary.GetInt("frames", "0");
	if (frames <= 0) {
		return -1;
	}
	if (summary.GetInt("version", "0") > 12) {
		return summary.GetInt("durationMS", "-1");
	}
	const int rate = summary.GetInt("userCmdHz", "0");
	if (frames < 2 || rate <= 0) {
		return 0;
	}
	const int64_t ms = static_cast<int64_t>(frames - 1) * 2000 / rate;
	return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// The length of the character at text; an invalid byte counts as one character of its own.
static int DemoNextCodePoint(const char *text, int remaining, uint32_t &codePoint) {
	// The result is never below 1, which lets the loops over text advance past malformed bytes. A
	// length beyond the remaining bytes is treated as malformed too.
	const int length = LangDict_NextCodePoint(text, remaining, &codePoint);
	if (length <= 0 || length > remaining) {
		codePoint = static_cast<unsigned char>(*text);
		return 1;
	}
	return length;
}

// The bytes of the first max characters of text, and how many characters that is.
static int DemoCodePointPrefix(const char *text, int max, int &count) {
	// For a one-byte character followed by two two-byte ones and a max of 2, the result is 3 bytes
	// with a count of 2, so the cut falls between characters.
	const int total = static_cast<int>(std::strlen(text));
	int at = 0;
	count = 0;
	while (at < total && count < max) {
		uint32_t codePoint = 0;
		at += DemoNextCodePoint(text + at, total - at, codePoint);
		count++;
	}
	return at;
}

// max limits the characters kept before spaces are collapsed, so the result can be shorter: with
// max 5, an a, four spaces and a b give just "a". Control characters are dropped uncounted, except
// that tabs and line breaks become spaces.
kaStr DemoSanitizeText(const char *text, int max) {
	if (text == nullptr) {
		return kaStr();
	}
	kaStr plain = text;
	plain.RemoveColors();
	kaStr kept;
	const char *p = plain.c_str();
	int remaining = plain.Length();
	int count = 0;
	while (remaining > 0 && count < max) {
		uint32_t codePoint = 0;
		const int length = DemoNextCodePoint(p, remaining, codePoint);
		if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r') {
			kept.Append(' ');
			count++;
		} else if (codePoint >= 32 && codePoint != 127) {
			kept.Append(p, length);
			count++;
		}
		p += length;
		remaining -= length;
	}
	// Collapse runs of spaces, then trim both ends.
	kaStr collapsed;
	for (int i = 0; i < kept.Length(); i++) {
		const char c = kept[i];
		if (c == ' ' && (collapsed.Length() == 0 || collapsed[collapsed.Length() - 1] == ' ')) {
			continue;
		}
		collapsed.Append(c);
	}
	collapsed.StripTrailing(' ');
	return collapsed;
}

// Fractions of a second are cut off, and hours appear from 3600000 ms on: 3599999 gives "59:59"
// and 3725000 gives "1:02:05".
kaStr DemoFormatTime(int ms, bool unknownAsDashes) {
	if (ms < 0) {
		return kaStr(unknownAsDashes ? "--:--" : "00:00");
	}
	const int seconds = ms / 1000;
	char text[32];
	if (ms <= 3599999) {
		std::snprintf(text, sizeof(text), "%02d:%02d", seconds / 60, seconds % 60);
	} else {
		std::snprintf(text, sizeof(text), "%d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
	}
	return kaStr(text);
}

/*
==============================================================
	Demo library
==============================================================
*/

namespace {

bool EndsWithNoCase(const char *text, const char *suffix) {
	const size_t length = std::strlen(text);
	const size_t suffixLength = std::strlen(suffix);
	return length >= suffixLength && kaStr::Icmp(text + length - suffixLength, suffix) == 0;
}

// The first "%s" (or "%d" with number) of a translated text filled in; the text itself is never a
// format string, so a stray directive in a language file cannot read past the arguments.
kaStr FillPlaceholder(const char *text, const char *directive, const char *value) {
	kaStr result = text != nullptr ? text : "";
	// Without the directive the value is dropped and the text comes back unchanged. The 2 below is
	// the directive's length, so only two-character directives work.
	const int at = result.Find(directive);
	if (at < 0) {
		return result;
	}
	return result.Mid(0, at) + value + result.Mid(at + 2, result.Length() - at - 2);
}

kaStr FillNumber(const char *text, int value) {
	char number[16];
	std::snprintf(number, sizeof(number), "%d", value);
	return FillPlaceholder(text, "%d", number);
}

// For plain text the pointer leads into the argument, so that string must outlive the use of the
// result.
const char *Translated(const kaStr &text) {
	return kaStr::Icmpn(text.c_str(), "#str_", 5) == 0 ? Session_Translate(text.c_str()) : text.c_str();
}

kaStr VersionLabel(const char *key, int version) {
	char suffix[24];
	std::snprintf(suffix, sizeof(suffix), " v%d", version);
	return kaStr(Session_Translate(key)) + suffix;
}

} // namespace

void DemoCollectExtension(kaList<kaStr> &paths) {
	static const char *const extensions[] = {".mvd", ".demo", ".cdemo", ".netdemo", ".part", ".ucmd"};
	if (fileSystem == nullptr) {
		return;
	}
	for (const char *extension : extensions) {
		kaFileList *files = fileSystem->ListFiles("demos", extension, true, true);
		if (files == nullptr) {
			continue;
		}
		for (int i = 0; i < files->GetNumFiles(); i++) {
			kaStr name = files->GetFile(i);
			// Slashes and the demos/ prefix are settled before DemoPathIsSafe runs, because it
			// refuses backslashes and any other root.
			name.BackSlashesToSlashes();
			if (kaStr::Icmpn(name.c_str(), "demos/", 6) != 0) {
				name = kaStr("demos/") + name;
			}
			if (!DemoPathIsSafe(name.c_str())) {
				continue;
			}
			bool seen = false;
			for (int j = 0; j < paths.Num() && !seen; j++) {
				seen = kaStr::Icmp(paths[j].c_str(), name.c_str()) == 0;
			}
			if (!seen) {
				paths.Append(name);
			}
		}
		fileSystem->FreeFileList(files);
	}
}

namespace {

// Up to size bytes from the start of a file through the search path; -1 when it cannot be opened.
int ReadPrefix(const char *path, unsigned char *buffer, int size) {
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileRead(path) : nullptr;
	if (file == nullptr) {
		return -1;
	}
	const int read = file->Read(buffer, size);
	fileSystem->CloseFile(file);
	return read < 0 ? 0 : read;
}

int LoadLittleInt(const unsigned char *bytes) {
	// Unsigned parts keep the shift into the top bit well defined. The bytes 02 01 00 00 give 258
	// on any machine.
	return static_cast<int>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
	                        (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}

kaStr NormalizedPath(const char *path) {
	kaStr normalized = path != nullptr ? path : "";
	normalized.BackSlashesToSlashes();
	return normalized;
}

} // namespace

namespace {

int CodePointCount(const char *text) {
	int count = 0;
	DemoCodePointPrefix(text, INT_MAX, count);
	return count;
}

// A ".demo" file: the legacy base-game format, or our render-demo stream of some version.
void ScanRenderDemoEntry(demoLibraryEntry_t &entry, bool recordedNow) {
	const char *path = entry.path.c_str();
	unsigned char prefix[32] = {};
	static const char legacyMagic[13] = {'T', 'h', 'a', 'r', 'n', '4', ' ', 'R', 'D', 'E', 'M', 'O', '\0'};
	// The terminating zero is part of the comparison, so at least 13 bytes must have been read.
	// The result matters only if the stream test below recognizes nothing.
	const bool legacy = ReadPrefix(path, prefix, sizeof(prefix)) >= 13 && std::memcmp(prefix, legacyMagic, 13) == 0;

	int version = 0;
	bool known = false;
	{
		kaDemoFile file;
		int first = 0;
		// A stream either starts with RDT_VERSION and its version number, or has 1 or 2 as its
		// first value and counts as version 1. A version that cannot be read becomes 0, which the
		// range check below turns away.
		if (file.OpenForReading(path, false, true) && file.ReadInt(first) == 4) {
			if (first == RDT_VERSION) {
				known = true;
				if (file.ReadInt(version) != 4) {
					version = 0;
				}
			} else if (first == 1 || first == 2) {
				known = true;
				version = 1;
			}
		}
		file.Close();
	}
	if (!known) {
		entry.kind = legacy ? 5 : 2;
		entry.kindLabel = legacy ? "#str_41544" : "#str_41541";
		entry.status = entry.details = legacy ? "#str_41547" : "#str_41548";
		return;
	}
	entry.kind = 2;
	entry.kindLabel = version == 1 || version <= 0 ? kaStr("#str_41541") : VersionLabel("#str_41541", version);
	if (version < 1 || version > 14) {
		entry.status = entry.details = version > 14 ? "#str_41547" : "#str_41548";
		return;
	}
	entry.playable = true;
	entry.status = "#str_41546";
	entry.details = "#str_41551";
	entry.capabilities = 31;

	demoRenderSessionInfo_t info;
	bool hasSummary = false;
	int levels = 0;
	// Versions up to 10 leave info as constructed; its empty headerDict then passes the content
	// check further down.
	if (version > 10 && DemoReadRenderSessionInfo(path, info) && info.headerValid) {
		entry.mode = DictText(info.headerDict, "mode", "");
		if (kaStr::Icmp(entry.mode.c_str(), "singleplayer") == 0) {
			entry.kindLabel = "#str_41576";
		}
		if (info.mapName.Length() > 0) {
			entry.map = DemoSanitizeText(Session_LevelDisplayName(info.mapName.c_str(), info.filterName.c_str()).c_str(), 96);
		}
		// Only a demo with a trailer gets cleanEnd, a duration from the summary and a level count.
		if (info.hasTrailer) {
			hasSummary = true;
			entry.durationMS = DemoSummaryDurationMS(info.trailerDict);
			entry.cleanEnd = true;
			levels = info.trailerDict.GetInt("segments", "0");
		}
	}
	// The file is still being written, so playing is withdrawn, but the map and mode filled in
	// above stay for display.
	if (recordedNow) {
		entry.playable = false;
		entry.capabilities = 0;
		entry.status = entry.details = "#str_41581";
		return;
	}
	const kaStr campaign = DemoCampaignName(DemoRecordedCampaignName(info.headerDict).c_str());
	if (!DemoRecordedContentMatches(info.headerDict)) {
		entry.playable = false;
		entry.capabilities = 0;
		entry.status = "#str_41577";
		entry.details = FillPlaceholder(Session_Translate("#str_41578"), "%s", Translated(campaign));
		return;
	}
	if (hasSummary) {
		if (levels >= 1) {
			entry.details = kaStr(Translated(campaign)) + " / " + FillNumber(Session_Translate("#str_41582"), levels);
		} else {
			entry.details = campaign;
		}
	} else {
		// Without a trailer the demo stays playable, and its length comes from the timeline if one
		// was found.
		entry.status = "#str_41579";
		entry.details = "#str_41580";
		if (info.hasTimeline) {
			entry.durationMS = info.timelineDurationMS;
		}
	}
}

} // namespace

// Accepts forward-slash paths below demos/ with at least one character after the prefix. Two dots
// refuse the path even inside a name such as "demos/a..b.demo", and so does a colon or a
// backslash.
bool DemoPathIsSafe(const char *path) {
	if (path == nullptr || std::strlen(path) <= 6) {
		return false;
	}
	if (path[0] == '/' || path[0] == '\\' || kaStr::Icmpn(path, "demos/", 6) != 0) {
		return false;
	}
	return std::strstr(path, "..") == nullptr && std::strchr(path, ':') == nullptr && std::strchr(path, '\\') == nullptr;
}

// Opening the file at its place under fs_savepath shows that it exists there and was not merely
// found elsewhere on the search path. This says nothing about write permission, so a removal can
// still fail.
bool DemoEntryCanDelete(const demoLibraryEntry_t &entry) {
	if (!DemoPathIsSafe(entry.path.c_str()) || fileSystem == nullptr) {
		return false;
	}
	const kaStr osPath = fileSystem->RelativePathToOSPath(entry.path.c_str(), "fs_savepath");
	if (osPath.Length() == 0) {
		return false;
	}
	kaFile *file = fileSystem->OpenExplicitFileRead(osPath.c_str());
	if (file == nullptr) {
		return false;
	}
	fileSystem->CloseFile(file);
	return true;
}

// One character beyond max is kept to tell overlong text from text that just fits. With max 28, a
// cleaned text of 29 characters becomes its first 25 and three dots.
kaStr DemoEllipsizeText(const char *text, int max) {
	kaStr clean = DemoSanitizeText(text, max + 1);
	if (CodePointCount(clean.c_str()) <= max) {
		return clean;
	}
	return DemoCapCharacters(clean.c_str(), max > 3 ? max - 3 : 0) + "...";
}

kaStr DemoCapCharacters(const char *text, int max) {
	if (text == nullptr) {
		return kaStr();
	}
	int count = 0;
	kaStr result;
	result.Append(text, DemoCodePointPrefix(text, max, count));
	return result;
}

// Problems are recognized by phrases, so this depends on the wording the MVD query produces. A
// text naming a specific cause as well as "unsupported" gets the key of the cause, because those
// tests come first; null gets #str_41565.
const char *DemoMVDProblemString(const char *problem) {
	const kaStr text = problem != nullptr ? problem : "";
	if (text.Find("network protocol") >= 0) {
		return "#str_41561";
	}
	if (text.Find("game API") >= 0) {
		return "#str_41562";
	}
	if (text.Find("simulation rate") >= 0) {
		return "#str_41563";
	}
	if (text.Find("content checksum") >= 0) {
		return "#str_41564";
	}
	if (text.Find("unsupported") < 0 && text.Find("incompatible") < 0) {
		return "#str_41565";
	}
	return "#str_41553";
}

// The numbers are the kinds assigned during the scan, so a new kind needs a place here to appear
// under a named filter. An unknown filter name hides nothing.
bool Session_DemoEntryMatchesFilter(const demoLibraryEntry_t &entry, const char *filter) {
	if (filter == nullptr || filter[0] == '\0' || kaStr::Icmp(filter, "all") == 0) {
		return true;
	}
	if (kaStr::Icmp(filter, "mvd") == 0) {
		return entry.kind == 1;
	}
	if (kaStr::Icmp(filter, "render") == 0) {
		return entry.kind == 2;
	}
	if (kaStr::Icmp(filter, "legacy") == 0) {
		return entry.kind == 3 || entry.kind == 4 || entry.kind == 5;
	}
	if (kaStr::Icmp(filter, "incomplete") == 0) {
		return entry.kind == 6;
	}
	return true;
}

void Session_DemoEntryText(const demoLibraryEntry_t &entry, sessionDemoText_t &text) {
	text.name = DemoEllipsizeText(entry.name.c_str(), 28);
	text.map = DemoEllipsizeText(entry.map.Length() > 0 ? entry.map.c_str() : "-", 18);
	if (entry.modified <= 0) {
		text.date = "-";
	} else {
		const kaStr stamp = DemoSanitizeText(Sys_TimeStampToStr(entry.modified).c_str(), 32);
		text.date = stamp.Length() > 10 ? stamp.Mid(0, 10) : stamp;
	}
	text.length = DemoFormatTime(entry.durationMS, true);
	// An MVD label such as "VLQMVD 1.2 / 3.4" is shortened to "VLQMVD 1.2".
	const int separator = entry.kindLabel.Find(" / ");
	text.kind = DemoEllipsizeText(separator >= 0 ? entry.kindLabel.Mid(0, separator).c_str() : entry.kindLabel.c_str(), 28);
	text.status = DemoEllipsizeText(entry.status.c_str(), 28);
	// ScanDemoLibrary can add a second line to details; this short form leaves it out.
	const int lineFeed = entry.details.Find('\n');
	text.detail = DemoEllipsizeText(lineFeed >= 0 ? entry.details.Mid(0, lineFeed).c_str() : entry.details.c_str(), 28);
}

// Rebuilds the list from nothing, so indices and references into demoLibrary from before the call
// no longer hold. A file that cannot be read or recognized is still listed, with a status that
// says so.
void kaSessionLocal::ScanDemoLibrary() {
	demoLibrary.Clear();
	demoLibrary.SetGrowthStep(16);
	kaList<kaStr> paths;
	DemoCollectExtension(paths);
	const bool recordingActive = renderDemoRecordState != RDR_IDLE && renderDemoRecordPath.Length() > 0;
	const kaStr recordingPath = NormalizedPath(renderDemoRecordPath.c_str());

	for (int p = 0; p < paths.Num(); p++) {
		demoLibraryEntry_t entry;
		entry.path = paths[p];
		const char *path = entry.path.c_str();

		kaStr fileName = entry.path;
		fileName.StripPath();
		// The double ending is 9 characters: "match.mvd.part" is 14 long and leaves "match", where
		// cutting at the last dot would leave "match.mvd".
		const bool partialMVD = EndsWithNoCase(fileName.c_str(), ".mvd.part");
		if (partialMVD) {
			fileName = fileName.Mid(0, fileName.Length() - 9);
		} else {
			const int dot = fileName.Last('.');
			if (dot >= 0) {
				fileName = fileName.Mid(0, dot);
			}
		}
		entry.name = DemoSanitizeText(fileName.c_str(), 96);
		// A file called just ".demo" loses everything from its dot on and is listed under this
		// key.
		if (entry.name.Length() == 0) {
			entry.name = "#str_41500";
		}

		int64_t size = 0;
		int64_t timestamp = 0;
		const bool known = kaDemoFile::FileInfo(path, size, timestamp);
		entry.modified = timestamp;
		const bool recordedNow = recordingActive && kaStr::Icmp(NormalizedPath(path).c_str(), recordingPath.c_str()) == 0;
		if (!known || size < 0) {
			// A negative size is kept as reported; a file that could not be opened has none.
			entry.size = size < 0 ? static_cast<int>(size < INT32_MIN ? INT32_MIN : size) : -1;
			entry.status = entry.details = "#str_41548";
		} else {
			entry.size = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
			if (partialMVD || EndsWithNoCase(path, ".ucmd") || EndsWithNoCase(path, ".part")) {
				entry.kind = 6;
				entry.kindLabel = entry.status = entry.details = "#str_41545";
			} else if (EndsWithNoCase(path, ".mvd")) {
				entry.kind = 1;
				entry.kindLabel = "#str_41540";
				mvdFileInfo_t info;
				if (kaAsyncNetwork::multiViewDemo.QueryFileInfo(path, info)) {
					entry.playable = info.compatible;
					entry.cleanEnd = info.cleanEnd;
					entry.durationMS = info.duration;
					entry.map = DemoSanitizeText(info.map.c_str(), 96);
					entry.mode = DemoSanitizeText(info.gameType.c_str(), 96);
					char label[96];
					std::snprintf(label, sizeof(label), "VLQMVD %u.%u / %u.%u", info.formatMajor, info.formatMinor,
					              info.protocolMajor, info.protocolMinor);
					entry.kindLabel = label;
					if (entry.playable) {
						entry.status = "#str_41546";
						entry.details = "#str_41550";
						entry.capabilities = 383;
					} else {
						entry.status = "#str_41547";
						entry.details = DemoMVDProblemString(info.problem.c_str());
					}
				} else {
					entry.status = "#str_41548";
					entry.details = DemoMVDProblemString(info.problem.c_str());
					common->DPrintf("Demo library rejected '%s': %s\n", path, info.problem.c_str());
				}
			} else if (EndsWithNoCase(path, ".cdemo")) {
				entry.kind = 3;
				entry.kindLabel = "#str_41542";
				entry.details = "#str_41549";
				kaStr error;
				// ValidateCmdDemoFile parses into a scratch object, so a scan leaves mapSpawnData
				// alone. An empty file is turned away before the call.
				if (entry.size > 0 && ValidateCmdDemoFile(path, error)) {
					entry.playable = true;
					entry.status = "#str_41546";
					entry.capabilities = 1;
				} else {
					entry.status = "#str_41548";
					entry.details = "#str_41566";
					common->DPrintf("Demo library rejected '%s': %s\n", path, error.c_str());
				}
			} else if (EndsWithNoCase(path, ".netdemo")) {
				entry.kind = 4;
				entry.kindLabel = "#str_41543";
				entry.status = entry.details = "#str_41547";
				unsigned char prefix[20] = {};
				if (ReadPrefix(path, prefix, sizeof(prefix)) >= 12 && std::memcmp(prefix, "NDMO", 4) == 0) {
					char label[64];
					std::snprintf(label, sizeof(label), "NDMO v%d / %d", LoadLittleInt(prefix + 4), LoadLittleInt(prefix + 8));
					entry.kindLabel = label;
				}
			} else {
				ScanRenderDemoEntry(entry, recordedNow);
			}
		}

		// An entry whose file could not be read is listed without further examination.
		if (known && size >= 0) {
			// Must follow the branches above, which assign capabilities outright and would erase a
			// delete bit set earlier. The demo being recorded never gets the bit.
			if (!recordedNow && DemoEntryCanDelete(entry)) {
				entry.capabilities |= DEMO_CAP_DELETE;
			} else if (entry.details.Length() > 0) {
				entry.details += "\n";
				entry.details += "#str_41554";
			}
		}

		// Newest first; equal times by name.
		int at = 0;
		// The list is already sorted, so the first entry that is older, or equally old with a
		// later name, marks the place. An entry equal in both goes behind the existing one.
		while (at < demoLibrary.Num()) {
			const demoLibraryEntry_t &other = demoLibrary[at];
			if (other.modified < entry.modified ||
			    (other.modified == entry.modified && kaStr::Icmp(other.name.c_str(), entry.name.c_str()) > 0)) {
				break;
			}
			at++;
		}
		demoLibrary.Insert(entry, at);
	}
}

void kaSessionLocal::RefreshDemoLibrary() {
	ScanDemoLibrary();
	if (demoMenuGUI != nullptr && demoListGUI != nullptr) {
		RefreshDemoLibraryList();
	}
}

// For render and command demos the result tells whether one is open afterwards. For an MVD it is
// true once Play_f has been called, whatever came of it.
bool kaSessionLocal::PlayDemoLibraryEntry(int index) {
	if (index < 0 || index >= demoLibrary.Num() || (demoLibrary[index].capabilities & DEMO_CAP_PLAY) == 0) {
		return false;
	}
	// The menu closes and the list may be rebuilt while the demo starts.
	const demoLibraryEntry_t entry = demoLibrary[index];
	SetGUI(nullptr, nullptr);
	demoControlsOverlay = true;
	demoBrowserMode = false;
	demoMenuReturnGUI = nullptr;
	switch (entry.kind) {
		case 1: {
			kaCmdArgs args;
			// The arguments are laid out as for a console command, with the command name first and
			// the path second.
			args.AppendArg("playMVD");
			args.AppendArg(entry.path.c_str());
			kaMultiViewDemo::Play_f(args);
			return true;
		}
		case 2:
			StartPlayingRenderDemo(entry.path);
			return playbackDemo != nullptr;
		case 3: {
			const char *name = entry.path.c_str();
			if (kaStr::Icmpn(name, "demos/", 6) == 0) {
				// StartPlayingCmdDemo puts demos/ in front itself; left in, the path would become
				// "demos/demos/run1.cdemo".
				name += 6;
			}
			StartPlayingCmdDemo(name);
			return commandDemoFile != nullptr;
		}
		default:
			return true;
	}
}

// demoLibrary is not changed, so the entry stays listed until the next scan. Its capability bit
// may be out of date, which is why the path and the file are checked again.
bool kaSessionLocal::DeleteDemoLibraryFile(const demoLibraryEntry_t &entry) {
	if ((entry.capabilities & DEMO_CAP_DELETE) == 0 || !DemoPathIsSafe(entry.path.c_str()) || fileSystem == nullptr) {
		return false;
	}
	// Both paths are copied: the file system's answers last only until its next call.
	const kaStr folder = fileSystem->RelativePathToOSPath("demos", "fs_savepath");
	const kaStr osPath = fileSystem->RelativePathToOSPath(entry.path.c_str(), "fs_savepath");
	// The OS path must begin with the demos folder and be longer than it, so the folder itself and
	// paths that resolve elsewhere are refused.
	if (folder.Length() == 0 || osPath.Length() <= folder.Length() ||
	    kaStr::Icmpn(osPath.c_str(), folder.c_str(), folder.Length()) != 0 || !DemoEntryCanDelete(entry)) {
		common->Warning("Refusing to delete demo outside the save-path demo directory");
		return false;
	}
	if (fileSystem->RemoveExplicitFile(osPath.c_str()) != 0) {
		common->Warning("Could not delete demo '%s'", entry.path.c_str());
		return false;
	}
	return true;
}
