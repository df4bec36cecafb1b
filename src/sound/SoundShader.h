#pragma once

#include "engine/decls/DeclManager.h"
#include "lib/containers/StrList.h"
#include "lib/strings/Str.h"

// Shader flag: the sound loops.
const int SSF_LOOPING = 0x20;
// Shader flags: the sound is music ("s_musicVolume") or dialogue ("s_dialogueVolume").
const int SSF_MUSIC = 0x1000;
const int SSF_DIALOGUE = 0x2000;

// What a sound shader sets of a sound's playback. Distances in world units, volume in dB (0 plays
// the sample as it is), frequency shift a pitch factor (1 unchanged). A zero member an emitter is
// given means "keep the shader's value".
struct soundShaderParms_t {
	float minDistance;
	float maxDistance;
	float volume;
	float frequencyShift;
	int soundShaderFlags;
};

// A sound shader: its playback parameters and the samples it picks among. Its text is
//
//   name {
//       minDistance 1          maxDistance 20
//       volume -6              frequencyShift 1.0
//       looping
//       sound/demo/ambient.wav
//       sound/demo/ambient2.ogg
//   }
//
// Any other keyword (shaders written for other games carry many) is warned about once per keyword
// and file and skipped with the value on its line. The samples decode on job workers into the sample
// cache; a shader with no sample that loads is silent.
class kaSoundShader : public kaDecl {
public:
	static constexpr int MAX_SAMPLES = 32;

	kaSoundShader() = default;

	const char *DefaultDefinition() const override;
	bool Parse(const char *text, const int textLength) override { return Parse(text, textLength, false); }
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	void List() const override;
	void Print() const override;

	// Seconds of its longest sample, 0 when no sample loads. Virtual, so that code outside the
	// engine calls it without linking it.
	virtual float GetTimeLength() const;
	virtual const soundShaderParms_t *GetParms() const { return &parms; }

	int GetNumSamples() const { return samples.Num(); }
	const char *GetSampleName(int index) const { return samples[index].c_str(); }
	// The sample diversity (0 to 1) picks.
	int SampleForDiversity(float diversity) const;
	// Milliseconds the sample plays, 0 when it does not load.
	int SampleMilliseconds(int index) const;

private:
	void Clear();

	soundShaderParms_t parms = {0.0f, 0.0f, 0.0f, 1.0f, 0};
	kaStrList samples;
};

// The per-file memory of which unknown keywords were already warned about; forgotten when the
// declarations reload.
void Sound_ForgetShaderWarnings();
