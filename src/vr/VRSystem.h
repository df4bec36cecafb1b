#pragma once

// The VR system. The server has no headset: `vrSystem` always points at the null system.
class kaVRSystem {
public:
	virtual ~kaVRSystem() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	// True while the headset paces presentation, so the engine's own frame cap stands aside.
	virtual bool IsPacing() const { return false; }

	// ---- frames ----
	// A headset is worn and shows the frames; without one the screen's frames are not bracketed.
	virtual bool IsActive() const { return false; }
	virtual void BeginFrame() {}
	virtual void EndFrame() {}
	// Draws the headset's pointer over the menus of the frame being drawn.
	virtual void DrawMenuPointer() {}
};

class kaVRSystemNull : public kaVRSystem {
public:
	void Init() override {}
	void Shutdown() override {}
};

inline kaVRSystemNull vrSystemNull;

// True once per loss of the headset's input focus; without a headset focus is never lost.
inline bool VR_ConsumeFocusLoss() {
	return false;
}
inline kaVRSystem *vrSystem = &vrSystemNull;
