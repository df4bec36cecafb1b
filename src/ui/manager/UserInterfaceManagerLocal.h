#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "lib/containers/List.h"
#include "ui/Rectangle.h"
#include "ui/UserInterfaceManager.h"
#include "ui/manager/ApplicationActions.h"
#include "ui/manager/NativeTextRouting.h"

class kaUserInterfaceManaged;
class kaDeviceContext;
class kaRetainedHud;
class kaCmdArgs;

// The one manager. Besides its virtual operations it keeps the registry the managed GUIs enter and
// leave, and the level-load reload and time-event routing the session uses.
class kaUserInterfaceManagerLocal : public kaUserInterfaceManager {
public:
	kaUserInterfaceManagerLocal();
	~kaUserInterfaceManagerLocal() override;

	void Init() override;
	void Shutdown() override;
	void Touch(const char *name) override;
	void WritePrecacheCommands(kaFile *f) override;
	void SetSize(float width, float height) override;
	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	bool DrawHudPrimitives(const char *name, const kaList<uiHudPrimitive_t> &primitives) override;
	void Reload(bool all) override;
	void ListGuis() const override;
	bool CheckGui(const char *path) const override;
	kaUserInterface *Alloc() const override;
	void DeAlloc(kaUserInterface *gui) override;
	kaUserInterface *FindGui(const char *path, bool autoLoad = false, bool needUnique = false,
	                         bool forceNotUnique = false) override;
	kaListGUI *AllocListGUI() const override;
	void FreeListGUI(kaListGUI *list) override;
	void RunAlwaysThinkGUIs(int time) override;
	void RegisterIcon(const char *name, const char *material, int x, int y, int w, int h) override;
	void BuildHudText(const char *text, float scale, float width, float height,
	                  kaList<uiHudPrimitive_t> &out) override;
	void PrecacheHudPrimitives(const char *name) override;
	kaUserInterface *FindDemoGui(const char *path) override;

	// ---- registry, called by the managed base ----
	void RegisterAllocation(kaUserInterfaceManaged *gui);
	void RegisterGui(kaUserInterfaceManaged *gui);
	void RegisterDemoGui(kaUserInterfaceManaged *gui);
	void UpdateAlwaysThinkGui(kaUserInterfaceManaged *gui);
	void RemoveAlwaysThinkGui(kaUserInterfaceManaged *gui);
	void UnregisterGui(kaUserInterfaceManaged *gui);

	// ---- the game module's HUD primitives (ui/hud/HudPrimitives.cpp) ----
	// Destroys every retained HUD made for the game module and forgets their names.
	void ClearHudPrimitives();
	// The retained HUD of the name, made on first use while fewer than 16 exist; else null.
	kaRetainedHud *GeneratedHud(const char *name);
	int GeneratedHudCount() const { return generatedHuds.Num(); }

	void ReloadForLevelLoad();
	void ReloadGuis(bool all, bool levelLoad);
	void RunTimeEvents(kaUserInterface *gui, int time);
	void SetAspectCorrection(bool enable);

	// ---- application actions, session requests, clipboard and text delivery ----
	void PumpApplicationActions(uiApplicationActionCallback_t callback, void *userData, kaUserInterface *onlyGui);
	bool DispatchApplicationActions(kaUserInterface *gui, const char *actions, bool &dismissed);
	bool TakeSessionRequest(kaUserInterface *gui, const char *command, kaStr &request);
	velmor::ui::TextBrokerContext QueryTextContext(kaUserInterface *gui, uint64_t firstKey, uint64_t secondKey);
	uiTextDeliveryResult_t DeliverTextInput(kaUserInterface *gui, uint64_t firstKey, uint64_t secondKey,
	                                        const velmor::ui::TextBrokerContext &context,
	                                        const velmor::ui::TextBrokerDelivery &delivery);

	// ---- native text routing ----
	bool NativeTextAttach(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::TextEditorIdentity &editor,
	                      velmor::ui::NativeTextIdentity identity, velmor::ui::NativeTextEditorBarrier &barrier,
	                      std::string &error);
	bool NativeTextRefresh(uiNativeTextRouteCallback_t route, void *context,
	                       const velmor::ui::NativeTextEditorBarrier &barrier, velmor::ui::NativeTextEditorView &view,
	                       std::string &error);
	bool NativeTextCurrent(uiNativeTextRouteCallback_t route, void *context,
	                       const velmor::ui::NativeTextEditorBarrier &barrier);
	bool NativeTextBegin(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::NativeTextEditorBarrier &barrier,
	                     const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
	                     std::string &error);
	bool NativeTextComplete(uiNativeTextRouteCallback_t route, void *context,
	                        const velmor::ui::NativeTextEditorBarrier &barrier,
	                        const velmor::ui::NativeTextCollection &collection,
	                        velmor::ui::NativeTextEditorBarrier &next, std::string &error);
	bool NativeTextApply(uiNativeTextRouteCallback_t route, void *context, const velmor::ui::NativeTextEditorBarrier &barrier,
	                     const velmor::ui::NativeTextOffer &offer, velmor::ui::NativeTextEditorReceipt &receipt,
	                     std::string &error);
	velmor::ui::Interaction::NativeSettlementHandle
	NativeTextPrepareSettlement(uiNativeTextRouteCallback_t route, void *context,
	                            const velmor::ui::NativeTextEditorBarrier &barrier, std::string &error);
	bool NativeTextPublishSettlement(uiNativeTextRouteCallback_t route, void *context,
	                                 velmor::ui::Interaction::NativeSettlement &settlement,
	                                 velmor::ui::NativeTextEditorReceipt &receipt);
	int NativeTextPresence(velmor::ui::NativeTextIdentity identity, const velmor::ui::TextEditorIdentity &editor);
	bool NativeTextRetireExact(velmor::ui::NativeTextIdentity identity, const velmor::ui::TextEditorIdentity &editor);
	bool QueryNativeInputAllocation(uint64_t gui, uint64_t &allocation);

	// "ui_hudTest": drives or reports the state of every loaded GUI of a name.
	void HudTest(const kaCmdArgs &args);

	// ---- what tests look at ----
	const kaList<kaUserInterfaceManaged *> &Allocations() const { return allocations; }
	const kaList<kaUserInterfaceManaged *> &Guis() const { return guis; }
	const kaList<kaUserInterfaceManaged *> &AlwaysThinkGuis() const { return alwaysThinkGuis; }
	const kaList<kaUserInterfaceManaged *> &DemoGuis() const { return demoGuis; }
	const kaRectangle &ScreenRect() const { return screenRect; }
	// The device context every parsed desktop draws through.
	kaDeviceContext *GetDC() const { return dc; }
	uint64_t &AllocationCounterForTests() { return allocationCounter; }
	// No dispatch, text query or delivery, native-text call or pump is running.
	bool GuiWorkIdleForTests() const {
		return !textDeliveryActive && !nativeTextActive && !actionDispatchActive && pumpDepth == 0;
	}

private:
	kaUserInterfaceManaged *Known(kaUserInterface *gui) const;
	// Destroys the last entry of the list; its destructor takes it out of every list.
	void DestroyAllocation(kaUserInterfaceManaged *gui);
	// The GUI is still registered under the identity recorded before a call into it.
	bool Current(const kaUserInterfaceManaged *gui, uint64_t allocation) const;
	kaUserInterfaceManaged *FindAllocation(uint64_t allocation) const;
	bool DispatchPasses(kaUserInterfaceManaged *gui, uint64_t allocation, const std::string &actions, bool &dismissed);
	void ServeClipboardRequest(kaUserInterfaceManaged *gui, uint64_t allocation, const uiClipboardRequest_t &request);
	bool QueryClipboardEditor(kaUserInterfaceManaged *gui, uint64_t allocation, const uiNumberEditorTarget_t &target,
	                          uiNumberEditorSnapshot_t &snapshot);
	void ReportClipboardNotice(kaUserInterfaceManaged *gui, uint64_t allocation, const uiNumberEditorTarget_t &target,
	                           int notice);
	bool NativeTextEnter();
	kaUserInterfaceManaged *NativeTextResolve(uiNativeTextRouteCallback_t route, void *context,
	                                          const velmor::ui::TextEditorIdentity &editor);
	bool NativeTextCheck(uiNativeTextRouteCallback_t route, void *context,
	                     const velmor::ui::NativeTextEditorBarrier &barrier);
	bool NativeTextStep(uiNativeTextRouteCallback_t route, void *context,
	                    const velmor::ui::NativeTextEditorBarrier &barrier,
	                    const velmor::ui::NativeTextCollection &collection, velmor::ui::NativeTextEditorBarrier &next,
	                    std::string &error, bool complete);
	// Nothing the presence and allocation queries must not overlap is running, on the owner thread.
	bool NativeQueriesAllowed() const;

	kaRectangle screenRect;
	// The legacy device context all legacy GUIs draw through.
	kaDeviceContext *dc;
	kaList<kaUserInterfaceManaged *> allocations;
	uint64_t allocationCounter;
	// The re-entrancy guards and the pump of text delivery, native text and application actions.
	bool textDeliveryActive;
	bool textDeliveryInterrupted;
	std::thread::id ownerThread;
	bool nativeTextActive;
	bool nativeTextInterrupted;
	bool actionDispatchActive;
	bool actionDispatchInterrupted;
	int pumpDepth;
	int pumpBudget;
	kaList<kaUserInterfaceManaged *> guis;
	kaList<kaUserInterfaceManaged *> alwaysThinkGuis;
	kaList<kaUserInterfaceManaged *> demoGuis;
	// Entry i of one list belongs to entry i of the other; the manager owns the HUDs.
	kaList<kaStr> generatedHudNames;
	kaList<kaRetainedHud *> generatedHuds;
};

extern kaUserInterfaceManagerLocal uiManagerLocal;

// GUI files can be read: a command run before the file system started finds none.
bool UI_FileSystemReady();
