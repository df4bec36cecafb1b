/*
 * Asks at the front end whether to use the recommended performance preset, and carries out the
 * answer. The velmor functions turn a check's figures into screen text, from the language
 * dictionary or else built-in English. Session_StartPresetCheck fills and shows a screen and notes
 * it in presetCheck; answers come from the stock screen's commands, the retained screen's requests
 * or the console, and meet in Answer. An apply that changes settings keeps the screen up through
 * the buffered restarts until "finish" closes it. Before the shared record is relied on,
 * ForgetIfReplaced drops it if another menu has taken the screen.
 */
#include "engine/session/PresetCheck.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/CommandNotAvailable.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/Console.h"
#include "engine/common/DedicatedServer.h"
#include "engine/session/Session.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace velmor {

namespace {

// Used when the game's language files lack a text. Each format takes the same values as the
// dictionary's text of its key.
struct presetCheckEnglish_t {
	const char *key;
	const char *text;
};

const presetCheckEnglish_t englishTexts[] = {
	{"#str_232001", "The performance settings changed since this system was last checked. Use the recommended preset?"},
	{"#str_232002", "This system has not been checked yet. Use the recommended performance preset?"},
	{"#str_232003", "Your settings already match the recommendation for this system."},
	{"#str_232011", "Apply recommendation"},
	{"#str_232027", "Continue"},
	{"#str_232014", "%d GB"},
	{"#str_232015", "Shared with system memory"},
	{"#str_232016", "Unknown"},
	{"#str_232017", "%d logical processors"},
	{"#str_232018", "%d x %d at %d Hz"},
	{"#str_232019", "%d x %d"},
	{"#str_232020", "Scene scale %d%%, frame cap %d"},
	{"#str_232021", "Scene scale %d%%, no frame cap"},
	{"#str_232023", "You can change this later in %s. %s"},
	{"#str_232024", "Custom"},
	{"#str_200009", "Settings"},
	{"#str_229900", "Press Escape to decide later."},
	{"#str_200085", "Press Escape to decide later."},
};

// An unknown key comes back as itself, so a missing text shows up on screen as its key.
const char *EnglishText(const char *key) {
	for (const presetCheckEnglish_t &e : englishTexts) {
		if (std::strcmp(e.key, key) == 0) {
			return e.text;
		}
	}
	return key;
}

// Null without a common system or a dictionary, which sends the callers to the English texts.
const char *DictionaryText(const char *key) {
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	return dict != nullptr ? dict->FindString(key) : nullptr;
}

bool IsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A string of nothing but blanks makes the two ends meet and yields an empty one.
std::string Trimmed(const std::string &s) {
	size_t begin = 0;
	size_t end = s.size();
	while (begin < end && IsBlank(s[begin])) {
		begin++;
	}
	while (end > begin && IsBlank(s[end - 1])) {
		end--;
	}
	return s.substr(begin, end - begin);
}

bool IsDigit(char c) {
	return c >= '0' && c <= '9';
}

// Appends the format filled with the values; false when a conversion is not "%d", "%i" or "%s"
// (with flags, width and precision of up to three digits), does not fit its value, or has none.
bool FormatChecked(const char *format, std::initializer_list<PresetCheckArg> args, std::string &out) {
	// The format comes from language data, and snprintf cannot tell a number from a pointer, so
	// each conversion is matched with its value before it is used.
	const PresetCheckArg *next = args.begin();
	for (const char *p = format; *p != '\0';) {
		if (*p != '%') {
			out += *p++;
			continue;
		}
		if (p[1] == '%') {
			out += '%';
			p += 2;
			continue;
		}
		// Marks the percent sign, so that this one conversion can be copied out with its flags and
		// width and formatted alone.
		const char *spec = p++;
		while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
			p++;
		}
		// Three digits keep the width below 1000 and the buffer small; "%1000d" fails at its
		// fourth digit. A width given as a star fails further down as an unknown conversion.
		for (int digits = 0; IsDigit(*p); digits++, p++) {
			if (digits == 3) {
				return false;
			}
		}
		if (*p == '.') {
			p++;
			for (int digits = 0; IsDigit(*p); digits++, p++) {
				if (digits == 3) {
					return false;
				}
			}
		}
		// A format that ends in the middle of a conversion puts its terminator here, which is none
		// of the letters, so the scan stops without running past the end.
		const char conversion = *p;
		if ((conversion != 'd' && conversion != 'i' && conversion != 's') || next == args.end()) {
			return false;
		}
		const bool wantsText = conversion == 's';
		// A value counts as text when its text pointer is set, so "%d" with a string fails just as
		// "%s" with a number does.
		if (wantsText != (next->text != nullptr)) {
			return false;
		}
		p++;
		const std::string one(spec, static_cast<size_t>(p - spec));
		// This first pass only measures. The buffer gets one byte more for the terminator, which
		// is not copied to the output.
		const int length = wantsText ? std::snprintf(nullptr, 0, one.c_str(), next->text)
		                             : std::snprintf(nullptr, 0, one.c_str(), next->number);
		if (length < 0) {
			return false;
		}
		std::vector<char> buffer(static_cast<size_t>(length) + 1);
		if (wantsText) {
			std::snprintf(buffer.data(), buffer.size(), one.c_str(), next->text);
		} else {
			std::snprintf(buffer.data(), buffer.size(), one.c_str(), next->number);
		}
		out.append(buffer.data(), static_cast<size_t>(length));
		next++;
	}
	// Values left over are accepted, so a translation may leave out the last ones, but it cannot
	// change their order.
	return true;
}

} // namespace

// The text is returned without formatting, so a percent sign in it stays as written.
std::string PresetCheckText(const char *key) {
	const char *text = DictionaryText(key);
	return text != nullptr ? text : EnglishText(key);
}

// Tries the dictionary's format, then the English one, then settles for the bare key. A
// translation that has "%s GB" for a number therefore falls back to "%d GB".
std::string PresetCheckFormat(const char *key, std::initializer_list<PresetCheckArg> args) {
	std::string out;
	const char *text = DictionaryText(key);
	if (text != nullptr && FormatChecked(text, args, out)) {
		return out;
	}
	// The failed attempt may have left the beginning of its text behind.
	out.clear();
	if (!FormatChecked(EnglishText(key), args, out)) {
		out = key;
	}
	return out;
}

std::string PresetTierName(int tier) {
	// An index outside the presets, such as -1, is named as custom settings.
	if (tier < 0 || tier >= PERFORMANCE_PRESET_COUNT) {
		return PresetCheckText("#str_232024");
	}
	// One text holds the tier names, split by semicolons: in "Low; Medium; High" tier 1 is "
	// Medium", trimmed to "Medium". With a list that is too short, or an empty element, the
	// preset's own name is used.
	const char *list = DictionaryText("#str_229977");
	std::string element;
	if (list != nullptr) {
		int index = 0;
		const char *start = list;
		for (const char *p = list;; p++) {
			// The terminator is treated like a separator so that the last element is found as
			// well.
			if (*p == ';' || *p == '\0') {
				if (index == tier) {
					element = Trimmed(std::string(start, static_cast<size_t>(p - start)));
					break;
				}
				if (*p == '\0') {
					break;
				}
				index++;
				start = p + 1;
			}
		}
	}
	return element.empty() ? std::string(PerformancePresets()[tier].name) : element;
}

std::string PresetCheckGpuText(const char *name) {
	std::string text = name != nullptr ? name : "";
	const size_t slash = text.find('/');
	// Keeps what stands before the first slash, so "Card X/PCIe/SSE2" becomes "Card X". A slash in
	// first place is left alone, as cutting there would leave nothing.
	if (slash != std::string::npos && slash > 0) {
		text.resize(slash);
	}
	kaStr colourless(Trimmed(text).c_str());
	colourless.RemoveColors();
	// Trimmed a second time because taking out colour codes can expose blanks at the ends.
	text = Trimmed(colourless.c_str());
	if (text.empty()) {
		return PresetCheckText("#str_232016");
	}
	// A longer name keeps 41 bytes and gets three dots, which makes 44 at most.
	if (text.size() > 44) {
		text = Trimmed(text.substr(0, 41)) + "...";
	}
	return text;
}

int PresetCheckGiB(int mib) {
	if (mib <= 0) {
		return 0;
	}
	// Rounds to the nearest: 8151 MiB gives 8 and 1536 gives 2. The sum is widened so that adding
	// 512 cannot overflow, and small amounts such as 300 become 1, since 0 stands for no figure.
	const long long gib = (static_cast<long long>(mib) + 512) / 1024;
	return gib < 1 ? 1 : static_cast<int>(gib);
}

void PresetCheckFillState(kaUserInterface &gui, const PerformancePresetCheck &check, bool retained) {
	// A match takes precedence over a first check, because there is then nothing to recommend.
	const char *body = check.matches ? "#str_232003" : check.firstCheck ? "#str_232002" : "#str_232001";
	gui.SetStateString("check_body", PresetCheckText(body).c_str());
	gui.SetStateString("check_primary", PresetCheckText(check.matches ? "#str_232027" : "#str_232011").c_str());
	gui.SetStateString("check_gpu", PresetCheckGpuText(check.renderer.c_str()).c_str());

	std::string vram;
	// Without a measured amount, class 1 is described as sharing system memory and other classes
	// as unknown.
	if (check.videoMemoryMiB > 0) {
		vram = PresetCheckFormat("#str_232014", {PresetCheckGiB(check.videoMemoryMiB)});
	} else {
		vram = PresetCheckText(check.gpuClass == 1 ? "#str_232015" : "#str_232016");
	}
	gui.SetStateString("check_vram", vram.c_str());

	const std::string ram = check.systemMemoryMiB > 0
	                            ? PresetCheckFormat("#str_232014", {PresetCheckGiB(check.systemMemoryMiB)})
	                            : PresetCheckText("#str_232016");
	gui.SetStateString("check_ram", ram.c_str());

	const std::string cpu = check.logicalCpus > 0 ? PresetCheckFormat("#str_232017", {check.logicalCpus})
	                                              : PresetCheckText("#str_232016");
	gui.SetStateString("check_cpu", cpu.c_str());

	std::string display;
	// Both sides must be known to show a size; the refresh rate is optional and has its own
	// format.
	if (check.drawableWidth > 0 && check.drawableHeight > 0) {
		display = check.displayHz > 0
		              ? PresetCheckFormat("#str_232018", {check.drawableWidth, check.drawableHeight, check.displayHz})
		              : PresetCheckFormat("#str_232019", {check.drawableWidth, check.drawableHeight});
	} else {
		display = PresetCheckText("#str_232016");
	}
	gui.SetStateString("check_display", display.c_str());

	gui.SetStateString("check_current", PresetTierName(check.currentIndex).c_str());
	gui.SetStateString("check_recommended", PresetTierName(check.recommendedIndex).c_str());
	gui.SetStateString("check_tierLow", PresetTierName(0).c_str());
	gui.SetStateString("check_tierHigh", PresetTierName(PERFORMANCE_PRESET_COUNT - 1).c_str());

	const std::string detail = check.frameCap > 0
	                               ? PresetCheckFormat("#str_232020", {check.sceneScale, check.frameCap})
	                               : PresetCheckFormat("#str_232021", {check.sceneScale});
	gui.SetStateString("check_detail", detail.c_str());

	const std::string settings = PresetCheckText("#str_200009");
	const std::string back = PresetCheckText(retained ? "#str_229900" : "#str_200085");
	gui.SetStateString("check_footer", PresetCheckFormat("#str_232023", {settings.c_str(), back.c_str()}).c_str());

	gui.SetStateInt("check_currentTier", check.currentIndex);
	gui.SetStateInt("check_recommendedTier", check.recommendedIndex);
	gui.SetStateBool("check_matches", check.matches);
	// Answer sets this flag while applying, so a screen shown again has to start with it off.
	gui.SetStateBool("check_busy", false);
}

} // namespace velmor

namespace {

const char *const RETAINED_PATH = "guis/menu/presetcheck.rui";
const char *const STOCK_PATH = "guis/presetcheck.gui";

// Session_StartPresetCheck moves idle to showing, an apply that changed settings moves showing to
// applying, and ResetRecord leads back to idle.
enum presetCheckState_t { CHECK_IDLE = 0, CHECK_SHOWING = 1, CHECK_APPLYING = 2 };

struct presetCheck_t {
	// Borrowed from the host or the interface lookup and not freed here.
	kaUserInterface *gui = nullptr;
	bool retained = false;
	// Handed to StartMenu when the check closes.
	bool playIntro = true;
	int state = CHECK_IDLE;
};

presetCheck_t presetCheck;

// Forwards to the session. The check reaches menus and sound through checkHost, so another host
// can take its place.
class SessionPresetCheckHost : public kaPresetCheckHost {
public:
	bool IsMapRunning() override { return sessLocal.IsMapRunning(); }
	kaUserInterface *GetMainMenuGui() override { return sessLocal.GetMainMenuGui(); }
	kaUserInterface *GetActiveMenu() override { return sessLocal.GetActiveMenu(); }
	kaUserInterface *FindRetainedGui(const char *path) override { return sessLocal.FindRetainedGui(path); }
	kaSoundWorld *GetMenuSoundWorld() override { return sessLocal.GetMenuSoundWorld(); }
	void SetPlayingSoundWorld(kaSoundWorld *world) override { sessLocal.SetPlayingSoundWorld(world); }
	void SetGUI(kaUserInterface *gui, HandleGuiCommand_t handle) override { sessLocal.SetGUI(gui, handle); }
	void StartMenu(bool playIntro) override { sessLocal.StartMenu(playIntro); }
};

SessionPresetCheckHost sessionHost;
kaPresetCheckHost *checkHost = &sessionHost;

void ResetRecord() {
	presetCheck = presetCheck_t{};
}

int StateTime() {
	// Falls back to the other frame clock while the real-time one still reads zero.
	return com_frameRealTime > 0 ? com_frameRealTime : com_frameTime;
}

const char *UiKind() {
	return presetCheck.retained ? "retained" : "stock";
}

kaUserInterface *ActiveMenu() {
	return checkHost->GetActiveMenu();
}

void ForgetIfReplaced() {
	// Applies only while showing: during an apply the record has to last through the restarts,
	// whatever menu is active, for "finish" to find it.
	if (presetCheck.state == CHECK_SHOWING && ActiveMenu() != presetCheck.gui) {
		common->Printf("Performance preset check: replaced on screen; the check asks again at the next start\n");
		ResetRecord();
	}
}

void Close() {
	// Read before the reset, which would put it back to true. The record is cleared before the
	// menu starts, so code run from there finds the check idle.
	const bool playIntro = presetCheck.playIntro;
	ResetRecord();
	checkHost->StartMenu(playIntro);
}

void Answer(const char *answer) {
	ForgetIfReplaced();
	// Once an answer has been taken the state is no longer showing, so a second one does nothing.
	if (presetCheck.state != CHECK_SHOWING) {
		return;
	}
	common->Printf("PRESET_CHECK answer=%s ui=%s\n", answer, UiKind());
	if (kaStr::Cmp(answer, "apply") == 0) {
		bool changed = false;
		kaStr error;
		// An apply that fails or changes nothing needs no restart and goes on to close the screen.
		if (Common_ApplyPerformancePresetCheck(changed, error) && changed) {
			// Set before the restarts are buffered, because "finish" closes only a check in this
			// state.
			presetCheck.state = CHECK_APPLYING;
			presetCheck.gui->SetStateBool("check_busy", true);
			presetCheck.gui->StateChanged(StateTime());
			presetCheck.gui->HandleNamedEvent("presetCheckApplying");
			// The screen stays up through the restarts; "finish" takes it down.
			cmdSystem->BufferCommandText(CMD_EXEC_INSERT, Cmd_IsRegistered("s_restart")
			                                                  ? "vid_restart\ns_restart\nperformancePresetCheck finish\n"
			                                                  : "vid_restart\nperformancePresetCheck finish\n");
			return;
		}
		Close();
	} else if (kaStr::Cmp(answer, "keep") == 0) {
		// Recording the choice is what separates "keep" from "later", which leaves the record
		// alone so that the question returns.
		Common_RecordPerformancePresetCheck("kept the current settings");
		Close();
	} else if (kaStr::Cmp(answer, "later") == 0) {
		common->Printf("Performance preset check: settings kept; the check asks again at the next start\n");
		Close();
	}
}

// The answer a command or request names, or null.
const char *AnswerOf(const char *name) {
	// Upper and lower case are alike in the name, while the words returned have the exact spelling
	// Answer compares with.
	if (kaStr::Icmp(name, "presetCheckApply") == 0) {
		return "apply";
	}
	if (kaStr::Icmp(name, "presetCheckKeep") == 0) {
		return "keep";
	}
	if (kaStr::Icmp(name, "presetCheckLater") == 0) {
		return "later";
	}
	return nullptr;
}

// Handles the stock screen's commands, several to a string: "play click presetCheckKeep" plays the
// sound "click" and then answers "keep". Unknown words are skipped.
const char *StockCommand(const char *command) {
	kaCmdArgs args;
	args.TokenizeString(command != nullptr ? command : "", false);
	for (int i = 0; i < args.Argc(); i++) {
		const char *token = args.Argv(i);
		if (kaStr::Icmp(token, "play") == 0 && i + 1 < args.Argc()) {
			kaSoundWorld *world = checkHost->GetMenuSoundWorld();
			if (world != nullptr) {
				// Stepping past the sound's name keeps it from being read as an answer.
				world->PlayShaderDirectly(args.Argv(++i));
			}
			continue;
		}
		if (const char *answer = AnswerOf(token)) {
			Answer(answer);
		}
	}
	return "";
}

// Leaves the on-screen record alone, so it also serves on a dedicated server.
void PrintStatus() {
	common->Printf("Preset system version %s (revision %d, %d machines in the fingerprint); recorded '%s'; due=%d\n",
	               velmor::PerformancePresetSystemVersion(), 1, velmor::PerformancePresetFingerprintMachines(),
	               com_performancePresetCheck.GetString(), Common_PerformancePresetCheckDue() ? 1 : 0);
	velmor::PerformancePresetCheck check;
	kaStr error;
	if (Common_DescribePerformancePresetCheck(check, error)) {
		common->Printf("Current '%s', recommended '%s' (%d setting%s would change): %s\n", check.currentPreset.c_str(),
		               check.recommendedPreset.c_str(), check.differences, check.differences == 1 ? "" : "s",
		               check.detail.c_str());
	} else {
		common->Printf("Recommendation unavailable: %s\n", error.c_str());
	}
}

void PrintUsage() {
	common->Printf("usage: performancePresetCheck [status|open|apply|keep|later|reset]\n");
}

} // namespace

// Null brings the session's own host back, so checkHost is never null and is used without a test.
// The caller keeps ownership of its host, must keep it alive while it is set, and can restore the
// previous one from the result.
kaPresetCheckHost *Session_SetPresetCheckHost(kaPresetCheckHost *newHost) {
	kaPresetCheckHost *const previous = checkHost;
	checkHost = newHost != nullptr ? newHost : &sessionHost;
	return previous;
}

// True means that a check is on screen, whether new or already open. Force skips the test for
// being due, but a main menu and no running map are still required.
bool Session_StartPresetCheck(bool force) {
	if (Com_IsDedicatedServer()) {
		return false;
	}
	ForgetIfReplaced();
	if (presetCheck.state != CHECK_IDLE) {
		return true;
	}
	if (checkHost->GetMainMenuGui() == nullptr || checkHost->IsMapRunning() ||
	    !(force || Common_PerformancePresetCheckDue())) {
		return false;
	}

	velmor::PerformancePresetCheck check;
	kaStr error;
	if (!Common_DescribePerformancePresetCheck(check, error)) {
		common->Printf("Performance preset check: skipped, detection unavailable (%s)\n", error.c_str());
		return false;
	}

	kaUserInterface *gui = nullptr;
	bool retained = false;
	// The retained flag follows the screen that was found and not the cvar, since a missing
	// retained screen falls back to the stock one.
	if (cvarSystem->GetCVarBool("ui_retained")) {
		gui = checkHost->FindRetainedGui(RETAINED_PATH);
		retained = gui != nullptr;
	}
	if (gui == nullptr && uiManager != nullptr) {
		gui = UI_FindShippedGui(STOCK_PATH);
	}
	if (gui == nullptr) {
		common->Warning("Performance preset check: '%s' could not be loaded; the main menu opens instead", STOCK_PATH);
		return false;
	}

	common->Printf("PRESET_CHECK show ui=%s stored='%s' version=%s current=%s recommended=%s differences=%d (%s)\n",
	               retained ? "retained" : "stock", check.recordedVersion.c_str(), check.systemVersion.c_str(),
	               check.currentPreset.c_str(), check.recommendedPreset.c_str(), check.differences,
	               check.detail.c_str());

	// The values go in before the screen is shown, so it does not appear with empty or old texts.
	velmor::PresetCheckFillState(*gui, check, retained);
	gui->StateChanged(StateTime());

	presetCheck.gui = gui;
	presetCheck.retained = retained;
	// Opened over a menu, the check goes back to that menu without the intro.
	presetCheck.playIntro = force ? checkHost->GetActiveMenu() == nullptr : true;
	// Until SetGUI below, the active menu may still be the old one, so nothing in between may call
	// ForgetIfReplaced, which would drop the new record.
	presetCheck.state = CHECK_SHOWING;
	if (console != nullptr) {
		console->Close();
	}
	checkHost->SetPlayingSoundWorld(checkHost->GetMenuSoundWorld());
	// The stock screen needs a handler to turn its commands into answers; the retained one answers
	// through Session_PresetCheckRequest.
	checkHost->SetGUI(gui, retained ? nullptr : StockCommand);
	return true;
}

bool Session_PresetCheckOwns(const kaUserInterface *gui) {
	if (Com_IsDedicatedServer()) {
		return false;
	}
	ForgetIfReplaced();
	// A stock screen is never owned in this sense, while a retained one stays owned during an
	// apply as well.
	return gui != nullptr && presetCheck.retained && gui == presetCheck.gui;
}

void Session_PresetCheckRequest(const kaUserInterface *gui, const char *request) {
	if (Com_IsDedicatedServer()) {
		return;
	}
	ForgetIfReplaced();
	// The active menu is compared here too, because ForgetIfReplaced passes over a check that is
	// applying.
	if (gui == nullptr || !presetCheck.retained || gui != presetCheck.gui || ActiveMenu() != presetCheck.gui) {
		return;
	}
	if (const char *answer = AnswerOf(request != nullptr ? request : "")) {
		Answer(answer);
	}
}

void Session_PresetCheck_f(const kaCmdArgs &args) {
	const char *what = args.Argc() > 1 ? args.Argv(1) : "status";
	const bool server = Com_IsDedicatedServer();
	if (!server) {
		ForgetIfReplaced();
	}
	// Status and reset come before the server test, so both work on a dedicated server. Reset
	// clears the stored record and leaves a check on screen as it is.
	if (kaStr::Icmp(what, "status") == 0) {
		PrintStatus();
	} else if (kaStr::Icmp(what, "reset") == 0) {
		Common_ClearPerformancePresetCheck();
		common->Printf("performancePresetCheck: the record is cleared; the check asks at the next start\n");
	} else if (server) {
		// The server has no screen to open or answer.
		PrintUsage();
	} else if (kaStr::Icmp(what, "open") == 0) {
		if (!Session_StartPresetCheck(true)) {
			common->Printf("performancePresetCheck: the check opens only from the front end, with a renderer and menus\n");
		}
	} else if (kaStr::Icmp(what, "apply") == 0 || kaStr::Icmp(what, "keep") == 0 ||
	           kaStr::Icmp(what, "later") == 0) {
		if (presetCheck.state != CHECK_SHOWING) {
			common->Printf("performancePresetCheck: the check is not showing\n");
			return;
		}
		// The word was matched without regard to case but Answer compares exactly, so "KEEP" has
		// to be lowered first.
		kaStr answer(what);
		answer.ToLower();
		Answer(answer.c_str());
	} else if (kaStr::Icmp(what, "finish") == 0) {
		// Answer buffers this command behind the restarts; at other times it has no effect.
		if (presetCheck.state == CHECK_APPLYING) {
			Close();
		}
	} else {
		PrintUsage();
	}
}
