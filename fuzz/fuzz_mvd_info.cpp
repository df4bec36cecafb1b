// A multi-view demo on disk as the library, "mvdInfo" and "mvdRecover" read it: arbitrary bytes
// as the file, summarised, described and salvaged. The source must come out untouched.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/files/FileSystem.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "lib/text/CmdArgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	static MemoryFileSystem fs;
	// The file system and demo object outlive one input, so files left by the last recovery must
	// go before the checks below look for them.
	fs.files.clear();
	kaFileSystem *saved = fileSystem;
	fileSystem = &fs;
	const std::string bytes(reinterpret_cast<const char *>(data), size);
	fs.files["demos/f.mvd"] = bytes;
	fs.files["demos/f.mvd.part"] = bytes;

	static kaMultiViewDemo demo;
	mvdFileInfo_t info;
	bool valid = false;
	Guarded([&] { valid = demo.QueryFileInfo("f", info); });
	// A valid answer needs a clean end and no problem text, unless the demo is marked
	// incompatible; a refusal must carry a problem text.
	Check(!valid || (info.cleanEnd && info.problem.Length() == 0) || !info.compatible);
	Check(valid || info.problem.Length() > 0);

	kaCmdArgs args;
	args.AppendArg("mvdInfo");
	args.AppendArg("f");
	Guarded([&] { demo.Inspect(args); });

	kaCmdArgs recover;
	recover.AppendArg("mvdRecover");
	recover.AppendArg("f");
	Guarded([&] { demo.Recover(recover); });
	Check(fs.files["demos/f.mvd.part"] == bytes);
	// Recovery must not leave its output under the .part name. Having no finished file is allowed,
	// so that one is queried only when it exists.
	Check(fs.files.count("demos/f_recovered.mvd.part") == 0);
	if (fs.files.count("demos/f_recovered.mvd") != 0) {
		mvdFileInfo_t recovered;
		Guarded([&] { demo.QueryFileInfo("f_recovered", recovered); });
	}
	Check(demo.GetErrorText() != nullptr && !demo.IsRecording() && !demo.IsPlaying());
	fileSystem = saved;
	return 0;
}
