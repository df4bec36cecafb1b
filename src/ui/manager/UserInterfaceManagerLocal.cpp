/*
 * Keeps the registry of GUIs and drives them through loading, reloading, per-frame events and
 * destruction. A GUI enters the allocation list with a fresh id, joins the loaded list after its
 * file was read, may also join the thinking or demo list, and leaves them all through
 * UnregisterGui. A level load works as mark and sweep: BeginLevelLoad clears the reference counts,
 * FindGui raises them again, EndLevelLoad destroys what nobody asked for. Loops that call into
 * GUIs walk a snapshot and compare ids, because such a call can change the lists. Init has to run
 * before use, and Shutdown destroys the GUIs before the systems they draw through.
 */
#include "ui/manager/UserInterfaceManagerLocal.h"

#include <cstdint>
#include <limits>
#include <unordered_set>

#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "ui/dc/DeviceContext.h"
#include "engine/files/FileSystem.h"
#include "lib/text/CmdArgs.h"
#include "engine/frame/LoadingMessage.h"
#include "lib/strings/Str.h"
#include "platform/NativeInput.h"
#include "renderer/materials/Material.h"
#include "ui/ListGUILocal.h"
#include "ui/hud/RetainedHud.h"
#include "ui/inspect/LegacyObservation.h"
#include "ui/manager/UserInterfaceManaged.h"
#include "ui/retained/RetainedUI.h"
#include "ui/widgets/ChatWindow.h"

kaCVar ui_aspectCorrection("ui_aspectCorrection", "1", CVAR_BOOL | CVAR_GUI | CVAR_STATIC | CVAR_ARCHIVE,
                           "preserve classic 4:3 layout for 2D UI (menu, HUD, console, loading/init); 0 = stretch to "
                           "full 2D viewport",
                           kaCmdSystem::ArgCompletion_Boolean);
kaCVar ui_retainedHudStateCache("ui_retainedHudStateCache", "1", CVAR_BOOL | CVAR_GUI | CVAR_STATIC | CVAR_NOCHEAT,
                                "reuse unchanged stock HUD state evaluation between events while its retained peer "
                                "draws",
                                kaCmdSystem::ArgCompletion_Boolean);

// Built before the manager wherever static start-up begins: the manager only keeps its address.
static kaDeviceContext uiDeviceContext;
// Static objects are destroyed in reverse order, so at exit the manager goes before the device
// context that dc points to.
kaUserInterfaceManagerLocal uiManagerLocal;

namespace {

// The programs reach the manager through the interface pointer from program load on.
struct PointAtManager {
	// Defined below uiManagerLocal in the same file, so the manager is already constructed when
	// its address is published.
	PointAtManager() { uiManager = &uiManagerLocal; }
} pointAtManager;

// The command system is given a plain function without an object, so this wrapper supplies the one
// manager.
void HudTest_f(const kaCmdArgs &args) { uiManagerLocal.HudTest(args); }

// Has to name every command Init adds; one missing here would stay registered after Shutdown.
const char *const GUI_COMMANDS[] = {"ui_hudTest", "chatHistory", "chatInput", "chatCaret", "ui_observeLegacy"};

} // namespace

kaUserInterfaceManagerLocal::kaUserInterfaceManagerLocal()
    : dc(&uiDeviceContext), allocations(16), allocationCounter(0), textDeliveryActive(false), textDeliveryInterrupted(false),
      ownerThread(std::this_thread::get_id()), nativeTextActive(false), nativeTextInterrupted(false),
      actionDispatchActive(false), actionDispatchInterrupted(false), pumpDepth(0), pumpBudget(0), guis(16),
      alwaysThinkGuis(16), demoGuis(16) {}

// At program exit the lists are freed; a GUI still alive then belongs to nobody who could use it.
kaUserInterfaceManagerLocal::~kaUserInterfaceManagerLocal() {}

// ---- life cycle ----

void kaUserInterfaceManagerLocal::Init() {
	// The constructor ran during static start-up and stored that thread; the thread that calls
	// Init is the one that counts from now on.
	ownerThread = std::this_thread::get_id();
	RetainedUI_Init();
	cmdSystem->AddCommand("ui_hudTest", HudTest_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
	                      "inspect or drive HUD GUI state without device input");
	cmdSystem->AddCommand("ui_observeLegacy", UI_ObserveLegacy, CMD_FL_SYSTEM,
	                      "observe exact legacy parse/fixup/alpha decisions without activation");
	cmdSystem->AddCommand("chatHistory", kaChatWindow::History_f, CMD_FL_SYSTEM,
	                      "browse open chat: up, down, top, bottom, status");
	cmdSystem->AddCommand("chatInput", kaChatWindow::Input_f, CMD_FL_SYSTEM,
	                      "set the open chat entry without device input, the caret at its end");
	// Shares its handler with chatInput, so a change to Input_f affects both commands.
	cmdSystem->AddCommand("chatCaret", kaChatWindow::Input_f, CMD_FL_SYSTEM,
	                      "move the open chat entry's caret to a byte offset without device input");
	// The 4:3 screen in force until SetSize brings a positive width and height.
	screenRect = kaRectangle(0.0f, 0.0f, 640.0f, 480.0f);
	dc->Init();
	UI_DeviceContextReportInit(dc);
}

void kaUserInterfaceManagerLocal::Shutdown() {
	// Done before the allocations are emptied, so the generated HUD list holds no pointers while
	// the loop below destroys GUIs.
	ClearHudPrimitives();
	// Shutdown copes with a missing command system, whereas Init requires one.
	if (cmdSystem != nullptr) {
		for (const char *name : GUI_COMMANDS) {
			cmdSystem->RemoveCommand(name);
		}
	}
	// The count is read anew on each pass because destroying one GUI may take others with it.
	// DestroyAllocation removes the entry itself if the destructor did not, so the loop ends.
	while (allocations.Num() > 0) {
		DestroyAllocation(allocations[allocations.Num() - 1]);
	}
	kaChatWindow::Reset();
	// Only now, since destructors of GUIs above may still need the retained system and the device
	// context.
	RetainedUI_Shutdown();
	UI_DeviceContextReportShutdown();
	dc->Shutdown();
}

// ---- finding and creating ----

bool UI_FileSystemReady() {
	return fileSystem != nullptr && fileSystem->IsInitialized();
}

// Returns a loaded GUI of this path if it may be shared, else loads a new one when autoLoad is
// set. An interactive or uniqued GUI is shared only with forceNotUnique. So a plain FindGui(path)
// on a loaded interactive GUI returns null: the match is refused, the search stops, and nothing
// may be loaded.
kaUserInterface *kaUserInterfaceManagerLocal::FindGui(const char *path, bool autoLoad, bool needUnique,
                                                      bool forceNotUnique) {
	if (path == nullptr || path[0] == '\0') {
		return nullptr;
	}
	for (int i = 0; i < guis.Num(); i++) {
		kaUserInterfaceManaged *gui = guis[i];
		if (kaStr::Icmp(gui->GetSourceFile(), path) != 0) {
			continue;
		}
		if (forceNotUnique || (!needUnique && !gui->IsInteractive() && !gui->IsUniqued())) {
			gui->refs++;
			return gui;
		}
		// Only the first match is considered.
		break;
	}
	if (!autoLoad) {
		return nullptr;
	}
	kaUserInterfaceManaged *gui = UI_CreateForPath(path, true);
	bool loaded = false;
	try {
		loaded = gui->InitFromFile(path, true, true);
	} catch (...) {
		// A parse error ends the operation; the half-loaded GUI must not stay registered.
		delete gui;
		throw;
	}
	if (!loaded) {
		delete gui;
		return nullptr;
	}
	// forceNotUnique wins over needUnique: with both true the new GUI is marked shareable.
	gui->SetUniqued(forceNotUnique ? false : needUnique);
	velMor_UpdateInitialization();
	return gui;
}

// The GUI has no file yet; the caller names one through InitFromFile and gives the GUI back
// through DeAlloc.
kaUserInterface *kaUserInterfaceManagerLocal::Alloc() const {
	return new kaUserInterfaceDeferred();
}

// The reference count is not consulted, so a GUI shared through FindGui is gone for its other
// holders too. Null and pointers that are not registered are ignored.
void kaUserInterfaceManagerLocal::DeAlloc(kaUserInterface *gui) {
	if (kaUserInterfaceManaged *known = Known(gui)) {
		DestroyAllocation(known);
	}
}

// A GUI that loads stays alive although no pointer to it is returned; one that fails is deleted
// here.
void kaUserInterfaceManagerLocal::Touch(const char *name) {
	kaUserInterfaceDeferred *gui = new kaUserInterfaceDeferred();
	bool loaded = false;
	try {
		loaded = gui->InitFromFile(name, true, true);
	} catch (...) {
		delete gui;
		throw;
	}
	if (!loaded) {
		delete gui;
	}
}

// Opens the file without parsing it: true means it can be read, not that it would load as a GUI.
bool kaUserInterfaceManagerLocal::CheckGui(const char *path) const {
	if (!UI_FileSystemReady() || path == nullptr || path[0] == '\0') {
		return false;
	}
	kaFile *file = fileSystem->OpenFileRead(path, true, nullptr);
	if (file == nullptr) {
		return false;
	}
	fileSystem->CloseFile(file);
	return true;
}

// Neither loads a file nor raises the reference count, unlike FindGui.
kaUserInterface *kaUserInterfaceManagerLocal::FindDemoGui(const char *path) {
	if (path == nullptr || path[0] == '\0') {
		return nullptr;
	}
	for (int i = 0; i < demoGuis.Num(); i++) {
		if (kaStr::Icmp(demoGuis[i]->GetSourceFile(), path) == 0) {
			return demoGuis[i];
		}
	}
	return nullptr;
}

// List GUIs are in none of the manager's lists, so Shutdown does not free them; the caller has to,
// through FreeListGUI.
kaListGUI *kaUserInterfaceManagerLocal::AllocListGUI() const {
	return new kaListGUILocal();
}

void kaUserInterfaceManagerLocal::FreeListGUI(kaListGUI *list) {
	delete list;
}

// ---- registry ----

void kaUserInterfaceManagerLocal::RegisterAllocation(kaUserInterfaceManaged *gui) {
	// Checked before the increment: a counter that wrapped would hand out ids a second time, and
	// the identity checks could mistake one GUI for another.
	if (allocationCounter == std::numeric_limits<uint64_t>::max()) {
		common->FatalError("GUI allocation identity exhausted");
	}
	gui->allocationId = ++allocationCounter;
	allocations.AddUnique(gui);
}

void kaUserInterfaceManagerLocal::RegisterGui(kaUserInterfaceManaged *gui) {
	// Has to come first, since UpdateAlwaysThinkGui accepts only GUIs already in the loaded list.
	guis.AddUnique(gui);
	UpdateAlwaysThinkGui(gui);
}

void kaUserInterfaceManagerLocal::RegisterDemoGui(kaUserInterfaceManaged *gui) {
	demoGuis.AddUnique(gui);
}

// Works in both directions and may be repeated: AddUnique prevents a second entry, and a GUI that
// is not loaded or no longer thinks is taken out.
void kaUserInterfaceManagerLocal::UpdateAlwaysThinkGui(kaUserInterfaceManaged *gui) {
	if (gui == nullptr) {
		return;
	}
	if (guis.FindIndex(gui) >= 0 && gui->AlwaysThink()) {
		alwaysThinkGuis.AddUnique(gui);
	} else {
		alwaysThinkGuis.Remove(gui);
	}
}

void kaUserInterfaceManagerLocal::RemoveAlwaysThinkGui(kaUserInterfaceManaged *gui) {
	if (gui != nullptr) {
		alwaysThinkGuis.Remove(gui);
	}
}

void kaUserInterfaceManagerLocal::UnregisterGui(kaUserInterfaceManaged *gui) {
	// Native input is told while the GUI is still in the lists, before its allocation can no
	// longer be found.
	velmor::NativeInputBeforeUiChange(gui->allocationId, 0);
	alwaysThinkGuis.Remove(gui);
	guis.Remove(gui);
	demoGuis.Remove(gui);
	allocations.Remove(gui);
}

kaUserInterfaceManaged *kaUserInterfaceManagerLocal::Known(kaUserInterface *gui) const {
	if (gui == nullptr) {
		return nullptr;
	}
	// Compared as addresses only: a pointer the manager never handed out is not dereferenced.
	for (int i = 0; i < allocations.Num(); i++) {
		if (static_cast<kaUserInterface *>(allocations[i]) == gui) {
			// The list's own pointer already has the managed type, so the caller's pointer needs
			// no downcast.
			return allocations[i];
		}
	}
	return nullptr;
}

void kaUserInterfaceManagerLocal::DestroyAllocation(kaUserInterfaceManaged *gui) {
	const int before = allocations.Num();
	delete gui;
	// A GUI whose destructor did not take it out would make every loop over the list spin.
	if (allocations.Num() == before) {
		allocations.Remove(gui);
	}
}

// ---- level load ----

void kaUserInterfaceManagerLocal::BeginLevelLoad() {
	RetainedUI_PrecacheModelWorlds();
	ClearHudPrimitives();
	kaRetainedHud::Precache();
	for (int i = 0; i < guis.Num(); i++) {
		// Menu GUIs keep their counts; the others have to be asked for again during the load to
		// survive EndLevelLoad.
		if (!guis[i]->IsMenuGui()) {
			guis[i]->refs = 0;
		}
	}
}

void kaUserInterfaceManagerLocal::EndLevelLoad() {
	// The GUIs the material declarations name, gathered once rather than once per unreferenced GUI.
	std::unordered_set<const kaUserInterface *> named;
	bool gathered = false;
	// The index moves on only past a GUI that stays. Destroying entry 1 shifts entry 2 into its
	// place, and a fixed step would skip it.
	for (int i = 0; i < guis.Num();) {
		kaUserInterfaceManaged *gui = guis[i];
		if (gui->refs != 0) {
			i++;
			continue;
		}
		// The materials are scanned only once an unreferenced GUI turns up; a load that leaves
		// none skips the scan.
		if (!gathered) {
			gathered = true;
			const int count = declManager != nullptr ? declManager->GetNumDecls(DECL_MATERIAL) : 0;
			for (int m = 0; m < count; m++) {
				const kaMaterial *material =
				    static_cast<const kaMaterial *>(declManager->DeclByIndex(DECL_MATERIAL, m, false));
				if (material != nullptr && material->GlobalGui() != nullptr) {
					named.insert(material->GlobalGui());
				}
			}
		}
		// A material's pointer need not show in the reference count, and destroying the GUI would
		// leave that pointer dangling.
		if (named.count(gui) != 0) {
			i++;
			continue;
		}
		const int before = guis.Num();
		DestroyAllocation(gui);
		// If the destructor left the GUI in this list, stepping on keeps the loop from meeting the
		// same entry forever.
		if (guis.Num() == before) {
			i++;
		}
	}
	// Icons registered while their materials were still loading get their sizes now.
	dc->SizeIcons();
}

// Takes in every loaded GUI without comparing file stamps, except those whose KeepForLevelLoad
// answers true.
void kaUserInterfaceManagerLocal::ReloadForLevelLoad() {
	ReloadGuis(true, true);
}

void UI_ReloadForLevelLoad() {
	uiManagerLocal.ReloadForLevelLoad();
}

// ---- reloading and listing ----

void kaUserInterfaceManagerLocal::Reload(bool all) {
	ReloadGuis(all, false);
}

namespace {

// Both values have to match: a new GUI can receive the address of a destroyed one, but not its id.
struct GuiSnapshot {
	kaUserInterfaceManaged *gui;
	uint64_t allocationId;
};

} // namespace

void kaUserInterfaceManagerLocal::ReloadGuis(bool all, bool levelLoad) {
	// Reloading may create and destroy GUIs, even at the same address: work from a snapshot and
	// check each entry's identity before touching it.
	kaList<GuiSnapshot> snapshot(16);
	for (int i = 0; i < guis.Num(); i++) {
		snapshot.Append({guis[i], guis[i]->allocationId});
	}
	auto alive = [this](const GuiSnapshot &entry) {
		// FindIndex compares addresses only, so the id is read from an entry known to be in the
		// list and not through a possibly dead pointer.
		const int index = guis.FindIndex(entry.gui);
		return index >= 0 && guis[index]->allocationId == entry.allocationId;
	};
	for (int i = 0; i < snapshot.Num(); i++) {
		const GuiSnapshot entry = snapshot[i];
		if (!alive(entry)) {
			continue;
		}
		kaUserInterfaceManaged *gui = entry.gui;
		if (levelLoad && gui->KeepForLevelLoad()) {
			continue;
		}
		// Copied, because parsing again can replace the string GetSourceFile points to, and the
		// message below needs the path even if the GUI is gone.
		const kaStr path = gui->GetSourceFile();
		if (!all) {
			// Stays -1 when the file system is not ready, and the GUI is then left as it is.
			long stamp = -1;
			if (UI_FileSystemReady()) {
				fileSystem->ReadFile(path.c_str(), nullptr, &stamp);
			}
			const long guiStamp = gui->GetTimeStamp();
			if (stamp == -1) {
				continue;
			}
			// Stamps below -1 are not ordered as times, only tested for equality: -5 against -5 is
			// skipped, -5 against 100 reloads. Otherwise the file has to be newer: 200 against 100
			// reloads, 100 against 100 does not.
			if (stamp < -1 || guiStamp < -1) {
				if (stamp == guiStamp) {
					continue;
				}
			} else if (stamp <= guiStamp) {
				continue;
			}
		}
		const bool wasActive = gui->Active();
		gui->InitFromFile(path.c_str(), true, true);
		// Checked again because the reload itself may have destroyed or replaced the GUI.
		if (alive(entry) && wasActive) {
			gui->Activate(true, com_frameRealTime >= 1 ? com_frameRealTime : com_frameTime);
		}
		common->Printf("reloading %s.\n", path.c_str());
	}
}

void kaUserInterfaceManagerLocal::ListGuis() const {
	common->Printf("\n   size   refs   name\n");
	size_t total = 0;
	int copies = 0;
	int unique = 0;
	for (int i = 0; i < guis.Num(); i++) {
		kaUserInterfaceManaged *gui = guis[i];
		const size_t size = gui->Size();
		total += size;
		// The "unique" column follows IsInteractive, not the uniqued flag, so a non-interactive
		// GUI loaded with needUnique is counted as a copy.
		const bool interactive = gui->IsInteractive();
		if (interactive) {
			unique++;
		} else {
			copies++;
		}
		// 1536 bytes are shown as 1.5k; the total below is divided by 1024 * 1024.
		common->Printf("%6.1fk %4i (%s) %s ( %i transitions )\n", static_cast<double>(size) / 1024.0, gui->refs,
		               interactive ? "unique" : "copy", gui->GetSourceFile(), gui->NumTransitions());
	}
	common->Printf("===========\n  %i total Guis ( %i copies, %i unique ), %.2f total Mbytes\n", guis.Num(), copies,
	               unique, static_cast<double>(total) / 1048576.0);
}

void kaUserInterfaceManagerLocal::WritePrecacheCommands(kaFile *f) {
	for (int i = 0; i < guis.Num(); i++) {
		// A map names its GUIs, and the lines are run later.
		kaStr line;
		// A name that cannot be turned into a quoted line is left out, as a broken line would
		// later run as some other command.
		if (!CmdArgs_QuotedCommandLine(line, "touchGui", guis[i]->Name())) {
			continue;
		}
		// Passed as an argument to "%s", so a percent sign in a GUI name is not read as a format.
		common->Printf("%s", line.c_str());
		if (f != nullptr) {
			f->Printf("%s", line.c_str());
		}
	}
}

// ---- per frame ----

void kaUserInterfaceManagerLocal::RunAlwaysThinkGUIs(int time) {
	// Time events can load, destroy or deactivate GUIs and so change the list being walked.
	kaList<GuiSnapshot> snapshot(16);
	for (int i = 0; i < alwaysThinkGuis.Num(); i++) {
		snapshot.Append({alwaysThinkGuis[i], alwaysThinkGuis[i] != nullptr ? alwaysThinkGuis[i]->allocationId : 0});
	}
	for (int i = 0; i < snapshot.Num(); i++) {
		const GuiSnapshot entry = snapshot[i];
		if (entry.gui == nullptr) {
			continue;
		}
		// Looked up in the loaded list, so an entry destroyed by an earlier GUI's events in this
		// same run is skipped without being dereferenced.
		const int index = guis.FindIndex(entry.gui);
		if (index < 0 || guis[index]->allocationId != entry.allocationId) {
			continue;
		}
		// Asked again each frame, so a GUI that stopped thinking without a refresh drops out here.
		if (entry.gui->AlwaysThink()) {
			entry.gui->RunTimeEvents(time);
		} else {
			alwaysThinkGuis.Remove(entry.gui);
		}
	}
}

void kaUserInterfaceManagerLocal::RunTimeEvents(kaUserInterface *gui, int time) {
	// A GUI that has been destroyed, or null, is ignored instead of being called.
	if (kaUserInterfaceManaged *known = Known(gui)) {
		known->RunTimeEvents(time);
	}
}

void UI_RunTimeEvents(kaUserInterface *gui, int time) {
	uiManagerLocal.RunTimeEvents(gui, time);
}

// ---- screen and device context ----

void kaUserInterfaceManagerLocal::SetSize(float width, float height) {
	// A zero or negative size leaves the last valid rectangle in place, while the device context
	// receives the values as given: SetSize(0, 480) after Init keeps 640 by 480 here.
	if (width > 0.0f && height > 0.0f) {
		screenRect = kaRectangle(0.0f, 0.0f, width, height);
	}
	dc->SetSize(width, height);
}

void kaUserInterfaceManagerLocal::SetAspectCorrection(bool enable) {
	dc->SetAspectCorrection(enable);
}

// The size need not be final at this point, since EndLevelLoad has the device context size its
// icons again.
void kaUserInterfaceManagerLocal::RegisterIcon(const char *name, const char *material, int x, int y, int w, int h) {
	dc->RegisterIcon(name, material, x, y, w, h);
}

