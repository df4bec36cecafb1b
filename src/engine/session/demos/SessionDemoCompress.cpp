// Rewriting a demo in another storage scheme.

#include <cstdlib>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/Dict.h"

namespace {

// Copies a render demo from the demos folder into a second file stored in the requested scheme.
// The scheme text is checked first, then two cvars are overridden while the files are in use, and
// the data goes across either as blocks or through a byte buffer. The source's trailer is carried
// over only after a complete copy, so a partial one is closed without it.
const int HIGHEST_SCHEME = DEMO_STREAM_BLOCKS;
const int COPY_BUFFER_SIZE = 65535;

// Decimal digits only: a sign, a fraction or trailing text is not a scheme.
bool ParseScheme(const char *text, int &scheme) {
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	int value = 0;
	for (const char *c = text; *c != '\0'; c++) {
		if (*c < '0' || *c > '9') {
			return false;
		}
		value = value * 10 + (*c - '0');
		// Testing inside the loop stops a long digit string before value can overflow.
		if (value > HIGHEST_SCHEME) {
			return false;
		}
	}
	scheme = value;
	return true;
}

// Sets the two cvars for the operation and puts them back however it ends.
class demoCompressCVars_t {
public:
	// Both old values are read in the initializers, before the body overwrites them.
	demoCompressCVars_t()
	    : compress(cvarSystem->GetCVarString("com_compressDemos")), preload(cvarSystem->GetCVarString("com_preloadDemos")) {
		cvarSystem->SetCVarBool("com_preloadDemos", false);
		cvarSystem->SetCVarInteger("com_compressDemos", 1);
	}
	~demoCompressCVars_t() {
		cvarSystem->SetCVarString("com_preloadDemos", preload.c_str());
		cvarSystem->SetCVarString("com_compressDemos", compress.c_str());
	}
	// A copy would restore the cvars a second time when it was destroyed.
	demoCompressCVars_t(const demoCompressCVars_t &) = delete;
	demoCompressCVars_t &operator=(const demoCompressCVars_t &) = delete;

private:
	kaStr compress;
	kaStr preload;
};

} // namespace

void kaSessionLocal::CompressDemoFile(const char *schemeText, const char *file) {
	kaStr inPath = "demos/";
	inPath += file != nullptr ? file : "";
	inPath.DefaultFileExtension(".demo");
	kaStr outPath = inPath;
	outPath.StripFileExtension();
	outPath += "_compressed.demo";

	int scheme = 0;
	if (!ParseScheme(schemeText, scheme)) {
		common->Printf("compressDemo: scheme must be 0 to %d\n", HIGHEST_SCHEME);
		return;
	}

	// Declared before the two files so that it is destroyed after them, on the early returns too.
	const demoCompressCVars_t cvars;
	kaDemoFile input;
	kaDemoFile output;
	if (!input.OpenForReading(inPath.c_str(), true, false)) {
		common->Printf("Could not open %s for reading\n", inPath.c_str());
		return;
	}
	if (!output.OpenForRepacking(outPath.c_str(), scheme)) {
		common->Printf("Could not open %s for writing\n", outPath.c_str());
		input.Close();
		return;
	}

	common->SetRefreshOnPrint(true);
	common->Printf("Compressing %s to %s...\n", inPath.c_str(), outPath.c_str());

	bool outcome;
	if (scheme == DEMO_STREAM_BLOCKS && input.IsBlockFormat()) {
		outcome = output.CopyBlocksFrom(input);
	} else {
		std::vector<char> buffer(COPY_BUFFER_SIZE);
		int got;
		// A count of zero or less can mean the end or a failure, so the flags are examined after
		// the loop.
		while ((got = input.Read(buffer.data(), COPY_BUFFER_SIZE)) > 0) {
			output.Write(buffer.data(), got);
			common->Printf(".");
		}
		// A source that ended in damage was only copied in part.
		outcome = !output.WriteFailed() && input.DamagedAt() < 0 && !input.StreamCorrupt();
	}
	input.Close();

	const char *const incomplete = "The copy is incomplete: the source is damaged or the disk is full\n";
	kaDict trailer;
	if (!outcome) {
		output.Close();
		common->Printf("%s", incomplete);
	} else if (kaDemoFile::ReadTrailer(inPath.c_str(), trailer)) {
		common->Printf("%s", output.CloseWithTrailer(trailer) ? "Done\n" : incomplete);
	} else {
		output.Close();
		common->Printf("Done\n");
	}
	common->SetRefreshOnPrint(false);
}
