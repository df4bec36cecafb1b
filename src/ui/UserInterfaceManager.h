#pragma once

// The user-interface manager as far as the common object reaches it. Until interfaces are built
// `uiManager` is null.
class kaUserInterface;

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
};

inline kaUserInterfaceManager *uiManager = nullptr;
