// The demo library's helpers and console variables that the render demos share.

#include "engine/files/FileSystem.h"
#include "engine/framework/CVar.h"
#include "engine/framework/CVarSystem.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/SessionRenderDemo.h"
#include "lib/LangDict.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Only a missing key yields defaultText; a key that is present but empty yields its empty text.
// Callers that pass "" therefore treat both cases alike.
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

// A field the header lacks, or holds empty, rules nothing out, so a header with neither "game" nor
// "campaign" matches any content. Both comparisons ignore case.
bool DemoRecordedContentMatches(const kaDict &header) {
	const char *game = DictText(header, "game", "");
	if (game[0] != '\0' && kaStr::Icmp(game, ActiveGameFolder()) != 0) {
		return false;
	}
	const char *campaign = DictText(header, "campaign", "");
	// The running campaign has one of two names here, picked by fs_emberfallActive, so a header
	// recorded with any other campaign name cannot match.
	if (campaign[0] != '\0' && kaStr::Icmp(campaign, EmberfallActive() ? "emberfall" : "tharn4") != 0) {
		return false;
	}
	return true;
}

// Returns a folder name, the form DemoCampaignName takes. If the recorded game is the active
// folder, the campaign field picks between the two base folders: "emberfall" gives "tzxbase",
// anything else, a missing field included, gives "basevlq". A recording from another folder keeps
// that folder's name.
kaStr DemoRecordedCampaignName(const kaDict &header) {
	kaStr folder = DictText(header, "game", "");
	if (kaStr::Icmp(folder.c_str(), ActiveGameFolder()) == 0) {
		folder = kaStr::Icmp(DictText(header, "campaign", ""), "emberfall") == 0 ? "tzxbase" : "basevlq";
	}
	return folder;
}

// The two base folders yield string-table keys, with a null or empty folder treated as "basevlq".
// Any other folder yields its own name as literal text, so a caller must be ready for both forms.
kaStr DemoCampaignName(const char *folder) {
	if (folder == nullptr || folder[0] == '\0' || kaStr::Icmp(folder, "basevlq") == 0) {
		return kaStr("#str_41584");
	}
	if (kaStr::Icmp(folder, "tzxbase") == 0) {
		return kaStr("#str_41585");
	}
	return DemoSanitizeText(folder, 32);
}

// Returns -1 for an unknown length, which DemoFormatTime can show as dashes, and 0 when there is
// no span to measure. Summaries above version 12 store the duration; for older ones it is worked
// out from the frame count.
int DemoSummaryDurationMS(const kaDict &summary) {
	const int frames = summary.GetInt("frames", "0");
	if (frames <= 0) {
		return -1;
	}
	if (summary.GetInt("version", "0") > 12) {
		return summary.GetInt("durationMS", "-1");
	}
	const int rate = summary.GetInt("userCmdHz", "0");
	// A single frame has no gap to time, and the rate is the divisor below, so it must be above
	// zero.
	if (frames < 2 || rate <= 0) {
		return 0;
	}
	// Each gap between frames counts as two command periods: 3601 frames at 60 Hz give 3600 * 2000
	// / 60 = 120000 ms. The product is 64-bit because an int would overflow at roughly 1.07
	// million frames.
	const int64_t ms = static_cast<int64_t>(frames - 1) * 2000 / rate;
	return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// max limits characters, not bytes, and is applied before spaces are collapsed, so the result can
// be shorter than the text would allow. With max 3, "a<tab><tab>b" is first cut to "a" and two
// spaces, then ends as "a".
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
		int length = LangDict_NextCodePoint(p, remaining, &codePoint);
		if (length <= 0 || length > remaining) {
			// An invalid byte counts as one character of its own.
			length = 1;
			codePoint = static_cast<unsigned char>(*p);
		}
		if (codePoint == '\t' || codePoint == '\n' || codePoint == '\r') {
			kept.Append(' ');
			count++;
		} else if (codePoint >= 32 && codePoint != 127) {
			// Other control characters fall through both branches: they are dropped and do not use
			// up the limit.
			kept.Append(p, length);
			count++;
		}
		// The length is at least 1 by now, so every pass moves forward and the loop ends.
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

// Rounds down to whole seconds and adds an hours field from one hour on: 3599999 gives "59:59" and
// 3600000 gives "1:00:00".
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

// STUB(issue60-library)
void kaSessionLocal::ScanDemoLibrary() {
	demoLibrary.Clear();
}
void kaSessionLocal::RefreshDemoLibrary() {
	ScanDemoLibrary();
}
bool kaSessionLocal::PlayDemoLibraryEntry(int) {
	return false;
}
bool kaSessionLocal::DeleteDemoLibraryFile(const demoLibraryEntry_t &) {
	return false;
}
bool Session_DemoEntryMatchesFilter(const demoLibraryEntry_t &, const char *) {
	return true;
}
void Session_DemoEntryText(const demoLibraryEntry_t &, sessionDemoText_t &text) {
	text = sessionDemoText_t();
}
bool DemoPathIsSafe(const char *) {
	return false;
}
bool DemoEntryCanDelete(const demoLibraryEntry_t &) {
	return false;
}
kaStr DemoEllipsizeText(const char *text, int max) {
	return DemoSanitizeText(text, max);
}
kaStr DemoCapCharacters(const char *text, int) {
	return kaStr(text != nullptr ? text : "");
}
const char *DemoMVDProblemString(const char *) {
	return "#str_41553";
}
