#pragma once

// The user-interface manager as far as the common object reaches it. Until interfaces are built
// `uiManager` is null.
class kaUserInterface;
class kaListGUI;
class kaFile;

class kaUserInterfaceManager {
public:
	virtual ~kaUserInterfaceManager() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// Runs the interfaces that think even when they are not drawn.
	virtual void RunAlwaysThinkGUIs(int time) = 0;
	// Reloads the interfaces whose files changed, or every one when all is set.
	virtual void Reload(bool /*all*/) {}
	// The stock interface of a ".gui" path, loaded when autoLoad is set; null when there is none.
	virtual kaUserInterface *FindGui(const char *path, bool autoLoad, bool needUnique, bool forceUnique) = 0;
	// The interface file can be opened for reading.
	virtual bool CheckGui(const char * /*path*/) { return false; }
	virtual kaListGUI *AllocListGUI() { return nullptr; }
	virtual void FreeListGUI(kaListGUI * /*list*/) {}
	virtual void BeginLevelLoad() {}
	virtual void EndLevelLoad() {}
	// Writes the commands that preload the interfaces in use.
	virtual void WritePrecacheCommands(kaFile * /*file*/) {}
	// Prints the interfaces loaded.
	virtual void ListGuis() const {}
	// A new empty interface, the caller's to delete; null while none can be made.
	virtual kaUserInterface *Alloc() const { return nullptr; }
};

// Reloads the interfaces a level load needs fresh; none is loaded yet.
inline void UI_ReloadForLevelLoad() {}

// Runs an interface's returned command as application actions; true when they handled it, with
// close set when they ask the interface to close. No interface queues application actions yet.
inline bool UI_DispatchApplicationActions(kaUserInterface * /*gui*/, const char * /*command*/, bool &close) {
	close = false;
	return false;
}

inline kaUserInterfaceManager *uiManager = nullptr;
