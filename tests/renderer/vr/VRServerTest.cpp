// The server's VR answers: the null VR system, whose operations and slot order the game module
// shares, and the renderer's VR back end without a runtime, which the server and the GL module link.

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/materials/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/vr/VRBackend.h"
#include "renderer/vr/VRFrame.h"
#include "support/FakeCommon.h"
#include "support/SlotOf.h"
#include "vr/VRSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One pointer's size leaves room for the virtual table pointer and nothing else.
static_assert(sizeof(kaVRSystemNull) == sizeof(void *), "the null VR system has no data members");

// Counts its destructions, so the destructor slots can be told from the others.
struct Observed : kaVRSystemNull {
	// Counts through a static member, so the total can still be read after the object is gone.
	~Observed() override { destroyed++; }
	static inline int destroyed = 0;
};

// Modules built apart call each other through slot numbers, so adding, removing or reordering a
// virtual function breaks the calls between them. Two destructor slots at the front are what the
// Itanium C++ ABI gives a virtual destructor declared first.
TEST(VRServerTest, TheVRSystemKeepsItsSixteenSlotsWithTheTwoDestructorsFirst) {
	using V = kaVRSystem;
	const struct {
		const char *name;
		int slot;
	} slots[] = {
	    {"Init", SlotOf(&V::Init)},
	    {"Shutdown", SlotOf(&V::Shutdown)},
	    {"RendererStarted", SlotOf(&V::RendererStarted)},
	    {"RendererStopping", SlotOf(&V::RendererStopping)},
	    {"BeginFrame", SlotOf(&V::BeginFrame)},
	    {"EndFrame", SlotOf(&V::EndFrame)},
	    {"IsPacing", SlotOf(&V::IsPacing)},
	    {"IsActive", SlotOf(&V::IsActive)},
	    {"GetFrameState", SlotOf(&V::GetFrameState)},
	    {"GetUsercmdInput", SlotOf(&V::GetUsercmdInput)},
	    {"DrawMenuPointer", SlotOf(&V::DrawMenuPointer)},
	    {"Vibrate", SlotOf(&V::Vibrate)},
	    {"ShiftTrackingOrigin", SlotOf(&V::ShiftTrackingOrigin)},
	    {"TurnBody", SlotOf(&V::TurnBody)},
	};
	// The two destructors shift everything by two: Init is expected in slot 2 and TurnBody, the
	// fourteenth, in slot 15.
	for (int i = 0; i < 14; i++) {
		EXPECT_EQ(slots[i].slot, i + 2) << slots[i].name;
	}

	// Slots 0 and 1 destroy: the complete and the deleting destructor, called through the table.
	typedef void (*destructor_t)(kaVRSystem *);
	// The complete destructor ends the object without freeing its memory, so the object is placed
	// in a local buffer, where nothing destroys it a second time.
	alignas(Observed) unsigned char storage[sizeof(Observed)];
	kaVRSystem *inPlace = new (storage) Observed;
	// The table pointer is the first word of the object. The entry is called as a plain function
	// with the object as its argument, which is how this ABI passes it.
	reinterpret_cast<destructor_t>((*reinterpret_cast<void ***>(inPlace))[0])(inPlace);
	EXPECT_EQ(Observed::destroyed, 1);
	kaVRSystem *onHeap = new Observed;
	reinterpret_cast<destructor_t>((*reinterpret_cast<void ***>(onHeap))[1])(onHeap); // frees it
	EXPECT_EQ(Observed::destroyed, 2);
}

TEST(VRServerTest, TheNullVRSystemAnswersAsNoHeadset) {
	ASSERT_EQ(vrSystem, &vrSystemNull);
	kaVRSystem &vr = *vrSystem;
	// These calls return nothing to check; the point is that they can be made in any state and
	// simply come back.
	vr.Init();
	vr.RendererStarted();
	vr.RendererStopping();
	vr.BeginFrame();
	vr.EndFrame();
	vr.DrawMenuPointer();
	vr.Vibrate(0, 1.0f, 50);
	vr.TurnBody(90.0f);
	vr.Shutdown();
	EXPECT_FALSE(vr.IsPacing());
	EXPECT_FALSE(vr.IsActive());
	vrFrameState_s state;
	// Filled with a nonzero pattern so that the zeros checked afterwards must have been written by
	// the call.
	std::memset(&state, 0xa5, sizeof(state));
	vr.GetFrameState(state);
	const vrFrameState_s zeroState = {};
	EXPECT_EQ(std::memcmp(&state, &zeroState, sizeof(state)), 0);
	vrUsercmdInput_s input;
	std::memset(&input, 0xa5, sizeof(input));
	// The refusal still clears the input, so a caller that overlooks the result reads no stale
	// values.
	EXPECT_FALSE(vr.GetUsercmdInput(3.0f, 45.0f, input));
	const vrUsercmdInput_s zeroInput = {};
	EXPECT_EQ(std::memcmp(&input, &zeroInput, sizeof(input)), 0);
	EXPECT_FALSE(vr.ShiftTrackingOrigin(kaVec3(1.0f, 2.0f, 3.0f)));

	EXPECT_FALSE(VR_ConsumeFocusLoss());
	VR_UsercmdAnglesCleared();
	// Any address that is not null will do, as the pointer is only compared. Unlike the structures
	// above, the outputs of the refused Vulkan calls must stay untouched, and the same goes for
	// the 7 in result.
	void *sentinel = &input;
	void *instance = sentinel, *physical = sentinel, *device = sentinel;
	int result = 7;
	EXPECT_FALSE(VR_CreateVulkanInstance(nullptr, nullptr, &instance, &result));
	EXPECT_FALSE(VR_GetVulkanPhysicalDevice(instance, &physical));
	EXPECT_FALSE(VR_CreateVulkanDevice(nullptr, physical, nullptr, &device, &result));
	EXPECT_EQ(instance, sentinel);
	EXPECT_EQ(physical, sentinel);
	EXPECT_EQ(device, sentinel);
	EXPECT_EQ(result, 7);
}

// Checks the table entry by entry against the named functions, then calls those functions
// directly, so what is learned about them holds for calls through the table as well.
TEST(VRServerTest, TheBackEndWithoutARuntimeOwnsNothingAndDrawsToTheWindow) {
	const renderVRBackend_s &table = r_vrBackendWithoutRuntime;
	EXPECT_EQ(r_vrBackend, &table);
	EXPECT_EQ(table.ownsTargets, &R_VR_BackendOwnsTargets);
	EXPECT_EQ(table.prepareTargets, &R_VR_BackendPrepareTargets);
	EXPECT_EQ(table.releaseImages, &R_VR_BackendReleaseImages);
	EXPECT_EQ(table.canPresent, &R_VR_BackendCanPresent);
	EXPECT_EQ(table.queryGraphicsBinding, &R_VR_QueryGraphicsBinding);
	EXPECT_EQ(table.beginBackEnd, &RB_VR_BeginBackEnd);
	EXPECT_EQ(table.setTarget, &RB_VR_SetTarget);
	EXPECT_EQ(table.presentFrame, &RB_VR_PresentFrame);
	EXPECT_EQ(table.shutdownTargets, &R_VR_ShutdownTargets);

	EXPECT_FALSE(R_VR_BackendOwnsTargets());
	renderVRFrame_s frame = {};
	// Marked active so that the refusal below comes from the back end and not from an inactive
	// frame.
	frame.active = 1;
	EXPECT_FALSE(R_VR_BackendPrepareTargets(frame));
	R_VR_BackendReleaseImages();
	EXPECT_FALSE(R_VR_BackendCanPresent());
	// Without a runtime there is nothing to switch, so even a null command has to be accepted.
	RB_VR_SetTarget(nullptr);
	EXPECT_FALSE(RB_VR_PresentFrame());
	renderVRGraphicsBinding_s binding;
	std::memset(&binding, 0x77, sizeof(binding));
	EXPECT_FALSE(R_VR_QueryGraphicsBinding(binding));
	for (uint8_t b : binding.bytes) {
		ASSERT_EQ(b, 0);
	}

	// A target of its own is made the default to show that both the start of the back end and the
	// shutdown set it back to null, which means the window. It is set again in between because the
	// first call has already cleared it. The default must not outlive this function, as the target
	// is on the stack.
	kaImage color("c");
	kaRenderTexture target(&color, nullptr);
	R_SetDefaultRenderTarget(&target);
	RB_VR_BeginBackEnd();
	EXPECT_EQ(R_GetDefaultRenderTarget(), nullptr);
	R_SetDefaultRenderTarget(&target);
	R_VR_ShutdownTargets();
	EXPECT_EQ(R_GetDefaultRenderTarget(), nullptr);
}

TEST(VRServerTest, TheGraphicsBindingIsZeroedWithoutAContextAndWithoutARuntime) {
	// There is no fixture here to put the shared configuration back, so the test keeps a copy.
	const glDeviceConfig_s saved = glConfig;
	// The answer is the same both times for different reasons: first there is no context to ask
	// about, then the back end has no runtime. The binding is filled anew in each round, so each
	// has to clear it itself.
	for (bool context : {false, true}) {
		glConfig.isInitialized = context;
		renderVRGraphicsBinding_s binding;
		std::memset(&binding, 0x33, sizeof(binding));
		EXPECT_FALSE(tr.GetVRGraphicsBinding(binding)) << context;
		for (uint8_t b : binding.bytes) {
			ASSERT_EQ(b, 0) << context;
		}
	}
	glConfig = saved;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
