#pragma once

#include "engine/decls/DeclPlain.h"

// Shader flag: the sound loops.
const int SSF_LOOPING = 0x20;

// What a sound shader sets of a sound's playback.
struct soundShaderParms_t {
	float minDistance;
	float maxDistance;
	float volume;
	float frequencyShift;
	int soundShaderFlags;
};

// The sound shader declaration until sound is built: it keeps its text, and reads of it only what
// the effects ask: whether it loops and how long its first sample plays. The sound system's own
// shader replaces it.
class kaSoundShader : public kaDeclPlain {
public:
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;

	// Seconds of the first sample file, from its WAV header; 0 when the file is missing or is no
	// WAV file it can read. Virtual, so that code outside the engine calls it without linking it.
	virtual float GetTimeLength() const;
	virtual const soundShaderParms_t *GetParms() const { return &parms; }
	// The first sample file the text names; empty when none.
	const kaStr &GetSampleName() const { return sampleName; }

private:
	soundShaderParms_t parms = {};
	kaStr sampleName;
	// The length is read from the file once, on first use.
	mutable bool lengthKnown = false;
	mutable float length = 0.0f;
};

// Seconds of sound a WAV file's header describes; 0 when the bytes are not a WAV file with a
// format and a data chunk.
float Sound_WavDuration(const unsigned char *header, int headerLength, int fileLength);
