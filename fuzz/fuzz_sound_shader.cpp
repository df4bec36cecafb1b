// A sound shader's text (".sndshd", players' archives hold shaders written for other games) on
// arbitrary bytes: the parse keeps only relative sample names and at most its sample limit, every
// query answers, and the shader played on an emitter gives finite amplitudes whatever distances,
// volume and frequency shift the text gives. Two small samples exist, so names can reach them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/decls/DeclManagerLocal.h"
#include "sound/SoundSample.h"
#include "sound/SoundShader.h"
#include "sound/SoundWorldLocal.h"

namespace {

std::string Wav(int rate, int channels, int frames) {
	std::string out;
	const auto le = [&out](unsigned value, int bytes) {
		for (int i = 0; i < bytes; i++) {
			out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
		}
	};
	const int data = frames * channels * 2;
	out += "RIFF";
	le(unsigned(36 + data), 4);
	out += "WAVEfmt ";
	le(16, 4);
	le(1, 2);
	le(unsigned(channels), 2);
	le(unsigned(rate), 4);
	le(unsigned(rate * channels * 2), 4);
	le(unsigned(channels * 2), 2);
	le(16, 2);
	out += "data";
	le(unsigned(data), 4);
	for (int i = 0; i < frames * channels; i++) {
		le(unsigned(int16_t(i * 977 % 65536 - 32768)) & 0xffff, 2);
	}
	return out;
}

void Query(const kaSoundShader *shader) {
	Check(shader->GetNumSamples() <= kaSoundShader::MAX_SAMPLES);
	for (int i = 0; i < shader->GetNumSamples(); i++) {
		const std::string name = shader->GetSampleName(i);
		Check(!name.empty() && name[0] != '/' && name.find("..") == std::string::npos &&
		      name.find_first_of("\\:") == std::string::npos);
		for (const char c : name) {
			Check(static_cast<unsigned char>(c) >= 0x20);
		}
		Check(shader->SampleMilliseconds(i) >= 0);
	}
	for (float diversity : {-1.0f, 0.0f, 0.5f, 0.999f, 1.0f, std::nanf("")}) {
		const int index = shader->SampleForDiversity(diversity);
		Check(index >= -1 && index < shader->GetNumSamples());
	}
	Check(shader->GetTimeLength() >= 0.0f);
	shader->List();
	shader->Print();

	kaSoundWorldLocal world(1);
	kaSoundEmitter *emitter = world.AllocSoundEmitter();
	emitter->UpdateEmitter(kaVec3(100.0f, 0.0f, 0.0f), kaVec3(0.0f, 0.0f, 0.0f), 0, nullptr);
	emitter->StartSound(shader, 1, 0.0f);
	emitter->StartSound(shader, 2, 0.75f, SSF_LOOPING);
	for (int ms : {0, 7, 40, 1000, 100000}) {
		world.AdvanceTime(ms);
		float history[4];
		emitter->AmplitudeHistory(0, history, 4);
		for (float amplitude : history) {
			Check(!std::isnan(amplitude) && amplitude >= 0.0f);
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static WholeFileMemoryFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		fs.files["sound/f/a.wav"] = Wav(11025, 1, 300);
		fs.files["sound/f/b.wav"] = Wav(8000, 2, 50);
		started = true;
	}
	if (size > 65536) {
		return 0;
	}
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;
	declManagerLocal.RegisterDeclType("sound", DECL_SOUND, kaDeclAllocator<kaSoundShader>);
	const std::string text(reinterpret_cast<const char *>(data), size);
	kaDecl *decl = declManagerLocal.AllocateDecl(DECL_SOUND);
	kaDeclBase *record = decl->base;
	const int length = static_cast<int>(text.size());
	// Twice, the second time after its data was freed, as a reload does.
	for (int pass = 0; pass < 2; pass++) {
		Guarded([&] { decl->Parse(text.c_str(), length); });
		Guarded([&] { Query(static_cast<const kaSoundShader *>(decl)); });
		decl->FreeData();
	}
	delete decl;
	delete record;
	declManagerLocal.Shutdown();
	soundSampleCache.Purge();
	Sound_ForgetShaderWarnings();
	return 0;
}
