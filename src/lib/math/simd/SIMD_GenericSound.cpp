#include "lib/math/simd/SIMD_Generic.h"

#include <cmath>

/*
==============================================================
	Sound: up-sampling to 44.1 kHz, mixing into the speaker buffer, conversion to 16 bits.

	Mixing always covers one whole mix block. Ramped gains grow by repeated addition of one
	per-block step, so the last frame gets last + 4095 steps and the target itself is reached
	only at the start of the next block.
==============================================================
*/

namespace {

const int MIXBUFFER_SAMPLES = 4096;
const float MIXBUFFER_STEP = 1.0f / MIXBUFFER_SAMPLES;
// Decoded float samples in -1..1 become 16-bit units.
const float OGG_SCALE = 32768.0f;

template <int REPEAT>
void UpSamplePCM(float *dest, const short *pcm, const int numSamples, const bool stereo) {
	if (stereo) {
		// Only whole pairs: an odd trailing sample has no partner.
		for (int i = 0; i + 1 < numSamples; i += 2) {
			const float l = pcm[i + 0];
			const float r = pcm[i + 1];
			for (int k = 0; k < REPEAT; k++) {
				*dest++ = l;
				*dest++ = r;
			}
		}
	} else {
		for (int i = 0; i < numSamples; i++) {
			const float s = pcm[i];
			for (int k = 0; k < REPEAT; k++) {
				*dest++ = s;
			}
		}
	}
}

template <int REPEAT>
void UpSampleOGG(float *dest, const float *const *ogg, const int numSamples, const bool stereo) {
	if (stereo) {
		const int frames = numSamples / 2;
		for (int i = 0; i < frames; i++) {
			const float l = ogg[0][i] * OGG_SCALE;
			const float r = ogg[1][i] * OGG_SCALE;
			for (int k = 0; k < REPEAT; k++) {
				*dest++ = l;
				*dest++ = r;
			}
		}
	} else {
		for (int i = 0; i < numSamples; i++) {
			const float s = ogg[0][i] * OGG_SCALE;
			for (int k = 0; k < REPEAT; k++) {
				*dest++ = s;
			}
		}
	}
}

/*
	One routine for every ramped mix: channel c of frame j takes sample (2j + source[c]) of a
	stereo block or sample j of a mono block.
*/
template <int CHANNELS, bool STEREO>
void MixRamped(float *mixBuffer, const float *samples, const float *lastV, const float *currentV, const int (&source)[CHANNELS]) {
	float gain[CHANNELS];
	float step[CHANNELS];
	for (int c = 0; c < CHANNELS; c++) {
		gain[c] = lastV[c];
		step[c] = (currentV[c] - lastV[c]) * MIXBUFFER_STEP;
	}
	for (int j = 0; j < MIXBUFFER_SAMPLES; j++) {
		float *frame = mixBuffer + j * CHANNELS;
		for (int c = 0; c < CHANNELS; c++) {
			const float s = STEREO ? samples[j * 2 + source[c]] : samples[j];
			frame[c] += s * gain[c];
		}
		for (int c = 0; c < CHANNELS; c++) {
			gain[c] += step[c];
		}
	}
}

} // namespace

// Any rate but these three writes nothing; numChannels 1 is mono, anything else stereo.
void kaSIMD_Generic::UpSamplePCMTo44kHz(float *dest, const short *pcm, const int numSamples, const int kHz, const int numChannels) {
	const bool stereo = numChannels != 1;
	switch (kHz) {
		case 11025:
			UpSamplePCM<4>(dest, pcm, numSamples, stereo);
			break;
		case 22050:
			UpSamplePCM<2>(dest, pcm, numSamples, stereo);
			break;
		case 44100:
			for (int i = 0; i < numSamples; i++) {
				dest[i] = pcm[i];
			}
			break;
		default:
			break;
	}
}

void kaSIMD_Generic::UpSampleOGGTo44kHz(float *dest, const float *const *ogg, const int numSamples, const int kHz, const int numChannels) {
	const bool stereo = numChannels != 1;
	switch (kHz) {
		case 11025:
			UpSampleOGG<4>(dest, ogg, numSamples, stereo);
			break;
		case 22050:
			UpSampleOGG<2>(dest, ogg, numSamples, stereo);
			break;
		case 44100:
			UpSampleOGG<1>(dest, ogg, numSamples, stereo);
			break;
		default:
			break;
	}
}

void kaSIMD_Generic::MixSoundTwoSpeakerMono(float *mixBuffer, const float *samples, const int, const float *lastV, const float *currentV) {
	static const int source[2] = { 0, 0 };
	MixRamped<2, false>(mixBuffer, samples, lastV, currentV, source);
}

void kaSIMD_Generic::MixSoundTwoSpeakerMonoSimple(float *mixBuffer, const float *samples, const int) {
	for (int j = 0; j < MIXBUFFER_SAMPLES; j++) {
		mixBuffer[j * 2 + 0] += samples[j];
		mixBuffer[j * 2 + 1] += samples[j];
	}
}

void kaSIMD_Generic::MixSoundTwoSpeakerStereo(float *mixBuffer, const float *samples, const int, const float *lastV, const float *currentV) {
	static const int source[2] = { 0, 1 };
	MixRamped<2, true>(mixBuffer, samples, lastV, currentV, source);
}

void kaSIMD_Generic::MixSoundSixSpeakerMono(float *mixBuffer, const float *samples, const int, const float *lastV, const float *currentV) {
	static const int source[6] = { 0, 0, 0, 0, 0, 0 };
	MixRamped<6, false>(mixBuffer, samples, lastV, currentV, source);
}

void kaSIMD_Generic::MixSoundSixSpeakerMonoSimple(float *mixBuffer, const float *samples, const int) {
	for (int j = 0; j < MIXBUFFER_SAMPLES; j++) {
		mixBuffer[j * 6 + 0] += samples[j];
		mixBuffer[j * 6 + 1] += samples[j];
	}
}

// Left feeds channels 0, 2, 3 and 4; right feeds 1 and 5.
void kaSIMD_Generic::MixSoundSixSpeakerStereo(float *mixBuffer, const float *samples, const int, const float *lastV, const float *currentV) {
	static const int source[6] = { 0, 1, 0, 0, 0, 1 };
	MixRamped<6, true>(mixBuffer, samples, lastV, currentV, source);
}

// Clamped to the 16-bit range and truncated toward zero. A NaN has no sample value: it becomes
// silence instead of an undefined conversion.
void kaSIMD_Generic::MixedSoundToSamples(short *samples, const float *mixBuffer, const int numSamples) {
	for (int i = 0; i < numSamples; i++) {
		const float m = mixBuffer[i];
		if (std::isnan(m)) {
			samples[i] = 0;
		} else if (m <= -32768.0f) {
			samples[i] = -32768;
		} else if (m >= 32767.0f) {
			samples[i] = 32767;
		} else {
			samples[i] = static_cast<short>(m);
		}
	}
}
