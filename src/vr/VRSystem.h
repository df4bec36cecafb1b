#pragma once

#include <cstdint>
#include <cstring>

#include "lib/math/Matrix.h"
#include "lib/math/Vector.h"

// A tracked pose in engine space: game units from the VR origin, x forward, y left, z up. An
// untracked pose has the zero origin and the identity axis.
struct vrPose_s {
	bool valid;
	kaVec3 origin;
	kaMat3 axis; // rows: forward, left, up
};

struct vrEye_s {
	bool valid;
	kaVec3 origin;
	kaMat3 axis;
	// Tangents of the view's field-of-view angles; left and down are normally negative.
	float tanLeft;
	float tanRight;
	float tanUp;
	float tanDown;
};

// One frame of the headset as the game module reads it: the layout is shared with the module.
struct vrFrameState_s {
	uint32_t frameNumber;
	bool valid;   // a session runs and this frame is valid
	bool stereo;
	bool focused; // the session had input focus at the end of input
	vrPose_s head;
	vrEye_s eyes[2];
	vrPose_s grips[2];
	vrPose_s aims[2];
	float bodyYaw;
	int32_t aimMode;
	int32_t weaponHand;
	float worldScale;
	float headOffsetLimit;
	float weaponOffsetX;
	float weaponOffsetY;
	float weaponOffsetZ;
	float weaponPitch;
	int32_t aimLaser;
	bool roomScale;
	bool twoHanded;
	int32_t body;
};

// What the controllers give one tic of user commands; all zero without input.
struct vrUsercmdInput_s {
	float yaw;     // degrees
	float pitch;   // degrees, positive looks down
	float forward; // -1..1
	float right;   // -1..1
	bool crouch;
};

// The VR system. The game module calls it through the same interface, so the order of the
// operations is fixed. The server has no headset: `vrSystem` always points at the null system.
class kaVRSystem {
public:
	virtual ~kaVRSystem() {}
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	virtual void RendererStarted() {}
	virtual void RendererStopping() {}
	// Brackets the screen's frames while a headset shows them.
	virtual void BeginFrame() {}
	virtual void EndFrame() {}
	// True while the headset paces presentation, so the engine's own frame cap stands aside.
	virtual bool IsPacing() const { return false; }
	// A VR session runs.
	virtual bool IsActive() const { return false; }
	virtual void GetFrameState(vrFrameState_s &state) const = 0;
	// True when the controllers supply this tic's view and movement. yawDelta is what other input
	// turned this tic, currentYaw the view yaw before it.
	virtual bool GetUsercmdInput(float yawDelta, float currentYaw, vrUsercmdInput_s &input) = 0;
	// Draws the headset's pointer over the menus of the frame being drawn.
	virtual void DrawMenuPointer() {}
	virtual void Vibrate(int /*hand*/, float /*strength*/, int /*milliseconds*/) {}
	virtual bool ShiftTrackingOrigin(const kaVec3 & /*offset*/) { return false; }
	virtual void TurnBody(float /*degrees*/) {}
};

class kaVRSystemNull : public kaVRSystem {
public:
	void Init() override {}
	void Shutdown() override {}
	void GetFrameState(vrFrameState_s &state) const override { std::memset(&state, 0, sizeof(state)); }
	bool GetUsercmdInput(float, float, vrUsercmdInput_s &input) override {
		std::memset(&input, 0, sizeof(input));
		return false;
	}
};

inline kaVRSystemNull vrSystemNull;

// True once per loss of the headset's input focus; without a headset focus is never lost.
inline bool VR_ConsumeFocusLoss() {
	return false;
}
// The OpenXR runtime's hand in a Vulkan renderer's instance, physical device and logical device.
// Without a VR runtime none of them can be created.
inline bool VR_CreateVulkanInstance(void * /*getInstanceProcAddr*/, const void * /*instanceCreateInfo*/,
                                    void ** /*instance*/, int * /*vkResult*/) {
	return false;
}
inline bool VR_GetVulkanPhysicalDevice(void * /*instance*/, void ** /*physicalDevice*/) {
	return false;
}
inline bool VR_CreateVulkanDevice(void * /*getInstanceProcAddr*/, void * /*physicalDevice*/,
                                  const void * /*deviceCreateInfo*/, void ** /*device*/, int * /*vkResult*/) {
	return false;
}
// The user-command angles were reset with the view; without a headset nothing follows them.
inline void VR_UsercmdAnglesCleared() {}
inline kaVRSystem *vrSystem = &vrSystemNull;
