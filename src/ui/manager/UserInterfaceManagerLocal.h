#pragma once

#include <cstdint>
#include <thread>

#include "lib/containers/List.h"
#include "ui/Rectangle.h"
#include "ui/UserInterfaceManager.h"

class kaUserInterfaceManaged;
class kaDeviceContext;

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

	void ReloadForLevelLoad();
	void ReloadGuis(bool all, bool levelLoad);
	void RunTimeEvents(kaUserInterface *gui, int time);
	void SetAspectCorrection(bool enable);

	// ---- what tests look at ----
	const kaList<kaUserInterfaceManaged *> &Allocations() const { return allocations; }
	const kaList<kaUserInterfaceManaged *> &Guis() const { return guis; }
	const kaList<kaUserInterfaceManaged *> &AlwaysThinkGuis() const { return alwaysThinkGuis; }
	const kaList<kaUserInterfaceManaged *> &DemoGuis() const { return demoGuis; }
	const kaRectangle &ScreenRect() const { return screenRect; }
	uint64_t &AllocationCounterForTests() { return allocationCounter; }

private:
	kaUserInterfaceManaged *Known(kaUserInterface *gui) const;
	// Destroys the last entry of the list; its destructor takes it out of every list.
	void DestroyAllocation(kaUserInterfaceManaged *gui);

	kaRectangle screenRect;
	// The legacy device context all legacy GUIs draw through; not built yet.
	[[maybe_unused]] kaDeviceContext *dc;
	kaList<kaUserInterfaceManaged *> allocations;
	uint64_t allocationCounter;
	// The re-entrancy guards and the pump of text delivery, native text and application actions.
	[[maybe_unused]] bool textDeliveryActive;
	[[maybe_unused]] bool textDeliveryInterrupted;
	[[maybe_unused]] std::thread::id ownerThread;
	[[maybe_unused]] bool nativeTextActive;
	[[maybe_unused]] bool nativeTextInterrupted;
	[[maybe_unused]] bool actionDispatchActive;
	[[maybe_unused]] bool actionDispatchInterrupted;
	[[maybe_unused]] int pumpDepth;
	[[maybe_unused]] int pumpBudget;
	kaList<kaUserInterfaceManaged *> guis;
	kaList<kaUserInterfaceManaged *> alwaysThinkGuis;
	kaList<kaUserInterfaceManaged *> demoGuis;
};

extern kaUserInterfaceManagerLocal uiManagerLocal;

// GUI files can be read: a command run before the file system started finds none.
bool UI_FileSystemReady();
