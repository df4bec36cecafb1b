// The server's OpenAL: no device, no context, and outputs written only where the caller asked.

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <gtest/gtest.h>

namespace VELMOR_FILE_SCOPE {

namespace {

// Every output array is filled with a non-zero marker first, so a written zero can be told from an
// element that was left alone.
TEST(NullOpenALTest, NameGeneratorsWriteZerosOnlyForAPositiveCountAndAnOutput) {
	using Gen = void (*)(ALsizei, ALuint *);
	// The third entry binds source 5, which gives alSourceUnqueueBuffers the same count-and-array
	// shape as the two generators, so one loop covers the three.
	const Gen generators[] = {alGenBuffers, alGenSources,
	                          [](ALsizei n, ALuint *names) { alSourceUnqueueBuffers(5, n, names); }};
	for (Gen gen : generators) {
		ALuint names[5] = {7, 7, 7, 7, 7};
		gen(4, names);
		EXPECT_EQ(names[0], 0u);
		EXPECT_EQ(names[3], 0u);
		EXPECT_EQ(names[4], 7u); // nothing past the count
		ALuint untouched[2] = {9, 9};
		gen(0, untouched);
		gen(-3, untouched);
		EXPECT_EQ(untouched[0], 9u);
		// A positive count with a null array must return without a write; a write here would crash
		// the test.
		gen(4, nullptr);
	}
	ALCint ints[3] = {5, 5, 5};
	// The size argument is 2 for an array of three, so the last 5 shows whether the query stops at
	// the given size.
	alcGetIntegerv(nullptr, ALC_MAJOR_VERSION, 2, ints);
	EXPECT_EQ(ints[0], 0);
	EXPECT_EQ(ints[1], 0);
	EXPECT_EQ(ints[2], 5);
	alcGetIntegerv(nullptr, ALC_MAJOR_VERSION, 0, ints + 2);
	alcGetIntegerv(nullptr, ALC_MAJOR_VERSION, 2, nullptr);
	EXPECT_EQ(ints[2], 5);
}

TEST(NullOpenALTest, NoDeviceNoContextAndEmptyTexts) {
	EXPECT_EQ(alcOpenDevice(nullptr), nullptr);
	EXPECT_EQ(alcOpenDevice("OpenAL Soft"), nullptr);
	EXPECT_EQ(alcCreateContext(nullptr, nullptr), nullptr);
	EXPECT_EQ(alcGetCurrentContext(), nullptr);
	EXPECT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
	// The address of a local int is merely a non-null pointer. Making null current succeeds, while
	// a non-null context is refused.
	int notAContext = 0;
	EXPECT_EQ(alcMakeContextCurrent(reinterpret_cast<ALCcontext *>(&notAContext)), ALC_FALSE);
	EXPECT_EQ(alcCloseDevice(nullptr), ALC_FALSE);
	EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
	EXPECT_EQ(alGetError(), AL_NO_ERROR);
	// A device list ends at an empty entry: two NUL bytes.
	const ALCchar *list = alcGetString(nullptr, ALC_ALL_DEVICES_SPECIFIER);
	// ASSERT rather than EXPECT, because the next lines read through the pointer.
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(list[0], 0);
	EXPECT_EQ(list[1], 0);
	const ALchar *text = alGetString(AL_VENDOR);
	ASSERT_NE(text, nullptr);
	EXPECT_EQ(text[0], 0);
	EXPECT_EQ(alGetProcAddress("alGenEffects"), nullptr);
	EXPECT_EQ(alcGetProcAddress(nullptr, "alcGetStringiSOFT"), nullptr);
	EXPECT_EQ(alIsExtensionPresent("AL_EXT_FLOAT32"), AL_FALSE);
	EXPECT_EQ(alcIsExtensionPresent(nullptr, "ALC_EXT_EFX"), ALC_FALSE);
	EXPECT_EQ(alIsBufferFormatSupportedSOFT(AL_FORMAT_STEREO16), AL_FALSE);
	EXPECT_EQ(alIsBuffer(1), AL_FALSE);
	EXPECT_EQ(alIsSource(1), AL_FALSE);
	EXPECT_EQ(alGetEnumValue("AL_GAIN"), 0);
	EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), 0);
}

TEST(NullOpenALTest, GettersWriteZeroAndTheVectorGetterItsWidth) {
	ALfloat f = 3.0f;
	alGetListenerf(AL_GAIN, &f);
	EXPECT_EQ(f, 0.0f);
	// Set back to 3 before the next getter, since the zero left by the previous call would
	// otherwise pass for its answer.
	f = 3.0f;
	alGetSourcef(1, AL_PITCH, &f);
	EXPECT_EQ(f, 0.0f);
	ALint i = 4;
	alGetSourcei(1, AL_SOURCE_STATE, &i);
	EXPECT_EQ(i, 0);
	i = 4;
	alGetBufferi(1, AL_SIZE, &i);
	EXPECT_EQ(i, 0);
	alGetListenerf(AL_GAIN, nullptr);
	alGetSourcef(1, AL_PITCH, nullptr);
	alGetSourcei(1, AL_SOURCE_STATE, nullptr);
	alGetBufferi(1, AL_SIZE, nullptr);
	const struct {
		ALenum param;
		int width;
	} cases[] = {{AL_POSITION, 3}, {AL_DIRECTION, 3}, {AL_VELOCITY, 3}, {AL_GAIN, 1}, {AL_PITCH, 1}};
	for (const auto &c : cases) {
		// One element more than the widest case: for AL_POSITION v[0] to v[2] become 0 and v[3]
		// stays 8, for AL_GAIN v[1] to v[3] stay 8.
		ALfloat v[4] = {8, 8, 8, 8};
		alGetSourcefv(1, c.param, v);
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(v[k], k < c.width ? 0.0f : 8.0f) << c.param << " " << k;
		}
	}
	alGetSourcefv(1, AL_POSITION, nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
