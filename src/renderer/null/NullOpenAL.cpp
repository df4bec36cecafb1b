// The server's OpenAL: no device opens, so the sound system takes its silent path. Names written
// out are 0, which OpenAL reserves for "no buffer" and "no source".

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

namespace {

const ALchar openalEmptyString[1] = {0};
// OpenAL device lists are strings ended by an extra terminator; two zeros end both the string and
// the list, so a caller walking it stops at once.
const ALCchar openalEmptyList[2] = {0, 0};

// Gives the caller's array defined contents even though nothing was created. A zero or negative n
// writes nothing, and a null array is accepted.
void WriteZeroNames(ALsizei n, ALuint *names) {
	if (names == nullptr) {
		return;
	}
	for (ALsizei i = 0; i < n; i++) {
		names[i] = 0;
	}
}

} // namespace

extern "C" {

ALCdevice *alcOpenDevice(const ALCchar *) {
	return nullptr;
}

ALCcontext *alcCreateContext(ALCdevice *, const ALCint *) {
	return nullptr;
}

ALCcontext *alcGetCurrentContext() {
	return nullptr;
}

// Only clearing the current context succeeds, which agrees with alcGetCurrentContext returning
// null.
ALCboolean alcMakeContextCurrent(ALCcontext *context) {
	return context == nullptr ? ALC_TRUE : ALC_FALSE;
}

ALCboolean alcCloseDevice(ALCdevice *) {
	return ALC_FALSE;
}

// Reports no error even after alcOpenDevice returned null, so a failed open shows only in the
// returned pointer.
ALCenum alcGetError(ALCdevice *) {
	return ALC_NO_ERROR;
}

const ALCchar *alcGetString(ALCdevice *, ALCenum) {
	return openalEmptyList;
}

// Zeroes each of the size entries, so a caller that ignores the missing device still reads defined
// values.
void alcGetIntegerv(ALCdevice *, ALCenum, ALCsizei size, ALCint *values) {
	if (values == nullptr) {
		return;
	}
	for (ALCsizei i = 0; i < size; i++) {
		values[i] = 0;
	}
}

void *alcGetProcAddress(ALCdevice *, const ALCchar *) {
	return nullptr;
}

ALCboolean alcIsExtensionPresent(ALCdevice *, const ALCchar *) {
	return ALC_FALSE;
}

void alcDestroyContext(ALCcontext *) {}

ALenum alGetError() {
	return AL_NO_ERROR;
}

const ALchar *alGetString(ALenum) {
	return openalEmptyString;
}

void alGenBuffers(ALsizei n, ALuint *buffers) {
	WriteZeroNames(n, buffers);
}

void alGenSources(ALsizei n, ALuint *sources) {
	WriteZeroNames(n, sources);
}

// No queue exists, yet nb names are written as 0 so the caller does not go on with uninitialised
// ones.
void alSourceUnqueueBuffers(ALuint, ALsizei nb, ALuint *buffers) {
	WriteZeroNames(nb, buffers);
}

void alGetListenerf(ALenum, ALfloat *value) {
	if (value != nullptr) {
		*value = 0.0f;
	}
}

void alGetSourcef(ALuint, ALenum, ALfloat *value) {
	if (value != nullptr) {
		*value = 0.0f;
	}
}

// A query for AL_SOURCE_STATE gets 0, which differs from AL_PLAYING, and one for processed buffers
// gets none.
void alGetSourcei(ALuint, ALenum, ALint *value) {
	if (value != nullptr) {
		*value = 0;
	}
}

void alGetBufferi(ALuint, ALenum, ALint *value) {
	if (value != nullptr) {
		*value = 0;
	}
}

// Writes three floats for the vector parameters and one for the others; three for a scalar such as
// AL_GAIN would overrun a caller's single float.
void alGetSourcefv(ALuint, ALenum param, ALfloat *values) {
	if (values == nullptr) {
		return;
	}
	const int count = (param == AL_POSITION || param == AL_DIRECTION || param == AL_VELOCITY) ? 3 : 1;
	for (int i = 0; i < count; i++) {
		values[i] = 0.0f;
	}
}

ALenum alGetEnumValue(const ALchar *) {
	return 0;
}

ALint alGetInteger(ALenum) {
	return 0;
}

void *alGetProcAddress(const ALchar *) {
	return nullptr;
}

// Answers false for 0 too, the name alGenBuffers hands out, so a caller testing its new buffer
// finds none.
ALboolean alIsBuffer(ALuint) {
	return AL_FALSE;
}

ALboolean alIsSource(ALuint) {
	return AL_FALSE;
}

ALboolean alIsExtensionPresent(const ALchar *) {
	return AL_FALSE;
}

ALboolean alIsBufferFormatSupportedSOFT(ALenum) {
	return AL_FALSE;
}

// From here on, uploads, setters and playback calls drop their arguments and leave alGetError at
// AL_NO_ERROR.
void alBufferData(ALuint, ALenum, const ALvoid *, ALsizei, ALsizei) {}
void alBufferSamplesSOFT(ALuint, ALuint, ALenum, ALsizei, ALenum, ALenum, const ALvoid *) {}
void alDeleteBuffers(ALsizei, const ALuint *) {}
void alDeleteSources(ALsizei, const ALuint *) {}
void alDopplerFactor(ALfloat) {}
void alSpeedOfSound(ALfloat) {}
void alListenerf(ALenum, ALfloat) {}
void alSourcef(ALuint, ALenum, ALfloat) {}
void alSource3f(ALuint, ALenum, ALfloat, ALfloat, ALfloat) {}
void alSourcei(ALuint, ALenum, ALint) {}
void alSource3i(ALuint, ALenum, ALint, ALint, ALint) {}
void alSourcePlay(ALuint) {}
void alSourcePause(ALuint) {}
void alSourceStop(ALuint) {}
void alSourceRewind(ALuint) {}
void alSourceQueueBuffers(ALuint, ALsizei, const ALuint *) {}

} // extern "C"
