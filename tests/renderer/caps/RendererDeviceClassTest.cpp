// The device class read from the GL_RENDERER text.

#include <string>

#include <gtest/gtest.h>

#include "renderer/caps/RenderBackendCaps.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(RendererDeviceClass, RendererStringsGiveTheirClasses) {
	const struct {
		const char *text;
		rendererDeviceClass_t expected;
	} cases[] = {
	    {"Intel(R) UHD Graphics 630", RENDERER_DEVICE_CLASS_INTEGRATED},
	    {"NVIDIA GeForce RTX 3080/PCIe/SSE2", RENDERER_DEVICE_CLASS_DISCRETE},
	    {"llvmpipe (LLVM 15.0.7, 256 bits)", RENDERER_DEVICE_CLASS_SOFTWARE},
	    {"SVGA3D; build: RELEASE;", RENDERER_DEVICE_CLASS_VIRTUAL},
	    {"AMD Radeon(TM) Graphics", RENDERER_DEVICE_CLASS_INTEGRATED},
	    {"Intel(R) Arc(TM) A770 Graphics", RENDERER_DEVICE_CLASS_DISCRETE},
	    {"Arc(TM) B390", RENDERER_DEVICE_CLASS_INTEGRATED},
	    {"", RENDERER_DEVICE_CLASS_UNKNOWN},
	    // The order of the groups: the integrated name wins over the discrete prefix it extends...
	    {"AMD Radeon R7 Graphics", RENDERER_DEVICE_CLASS_INTEGRATED},
	    {"AMD Radeon R7 250", RENDERER_DEVICE_CLASS_DISCRETE},
	    // ...and a software or virtual marker over any GPU name.
	    {"GeForce on llvmpipe", RENDERER_DEVICE_CLASS_SOFTWARE},
	    {"virgl (NVIDIA GeForce RTX 3080)", RENDERER_DEVICE_CLASS_VIRTUAL},
	    // The marks vanish and doubled blanks collapse before matching.
	    {"AMD Radeon(R)(tm)  (TM)Graphics", RENDERER_DEVICE_CLASS_INTEGRATED},
	    {"NVIDIA  GeForce", RENDERER_DEVICE_CLASS_DISCRETE},
	    {"UHD(TM) Graphics", RENDERER_DEVICE_CLASS_INTEGRATED},
	    {"Mystery GPU", RENDERER_DEVICE_CLASS_UNKNOWN},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(RendererClassifyGLDevice(c.text), c.expected) << c.text;
	}
	EXPECT_EQ(RendererClassifyGLDevice(nullptr), RENDERER_DEVICE_CLASS_UNKNOWN);
}

TEST(RendererDeviceClass, OnlyTheFirst256NormalisedCharactersCount) {
	const std::string pad(255, 'x');
	EXPECT_EQ(RendererClassifyGLDevice((pad + "llvmpipe").c_str()), RENDERER_DEVICE_CLASS_UNKNOWN);
	EXPECT_EQ(RendererClassifyGLDevice((std::string(248, 'x') + "llvmpipe").c_str()), RENDERER_DEVICE_CLASS_SOFTWARE);
	// Dropped marks and blanks do not use up the 256: the marker still lands inside.
	std::string marks;
	for (int i = 0; i < 100; i++) {
		marks += "(tm)  ";
	}
	EXPECT_EQ(RendererClassifyGLDevice((marks + "geforce").c_str()), RENDERER_DEVICE_CLASS_DISCRETE);
}

TEST(RendererDeviceClass, TheViewEndsWhereItsLengthSays) {
	const char text[] = "llvmpipe and more";
	EXPECT_EQ(RendererClassifyGLDevice(text, 7), RENDERER_DEVICE_CLASS_UNKNOWN);
	EXPECT_EQ(RendererClassifyGLDevice(text, 8), RENDERER_DEVICE_CLASS_SOFTWARE);
	EXPECT_EQ(RendererClassifyGLDevice(text, 0), RENDERER_DEVICE_CLASS_UNKNOWN);
	// A view may hold a zero byte; what follows it is still text.
	const char embedded[] = "x\0geforce";
	EXPECT_EQ(RendererClassifyGLDevice(embedded, 9), RENDERER_DEVICE_CLASS_DISCRETE);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
