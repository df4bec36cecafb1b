/*
 * Keeps the table of ARB vertex and fragment programs, loads their texts into OpenGL and binds
 * them for drawing. A load takes the built-in or file text through the cut, an optional rewrite
 * and the driver's verdict, and leaves a valid mark or a failure reason in the entry. Binding and
 * reporting go by that stored outcome, so a program has to be loaded with GL up before it can be
 * bound. R_ARB2_Init settles the driver preferences that decide whether the full interaction pair
 * is loaded or skipped.
 */
#include "renderer/classic/programs/ARBProgramTable.h"

#include <GL/glew.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/programs/ARBProgramRewrite.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/images/RendererStartupPhase.h"
#include "renderer/materials/GlslSource.h"
#include "renderer/shadows/ARB2InteractionPrograms.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/VideoRestart.h"
#include "renderer/system/standins/RenderStandIns.h"

// Packed from slot 0: the first entry with an empty file name ends the table for every scan here.
// Entries must not be moved or removed singly, because an appended entry takes its id from its
// slot.
progDef_t progs[MAX_GLPROGS];
// True after R_ARB2_Init met the quirk that disables ARB2 interactions while
// r_appleARB2Interactions was 0. Each new start-up clears it before deciding again.
bool g_appleGL21AutomaticInteractionPath = false;
bool g_firstARB2InteractionHandoffBreadcrumb = false;
bool g_arb2InteractionDriverBypassWarned = false;

namespace {

// Gives a fragment the colour held in program.local[0], so the colour can change between draws
// without another load.
const char stencilShadowDebugSource[] = "!!ARBfp1.0\n"
                                        "MOV result.color, program.local[0];\n"
                                        "END\n";

// One starting row of the table. A non-null builtinSource takes the place of the file:
// ReadProgramText then never opens fileName, which serves as a name only.
struct initialProgram_t {
	uint32_t target;
	uint32_t programId;
	const char *fileName;
	const char *builtinSource;
};

const uint32_t VP = ARB_VERTEX_PROGRAM_TARGET;
const uint32_t FP = ARB_FRAGMENT_PROGRAM_TARGET;

// Ids 1-47 and 251 are fixed here; appended entries take slot + 51 (99 to 250), so they never meet.
const initialProgram_t initialPrograms[] = {
    {VP, 10, "test.vfp", nullptr},
    {FP, 14, "test.vfp", nullptr},
    {VP, 1, "interaction.vfp", nullptr},
    {FP, 11, "interaction.vfp", nullptr},
    {VP, 3, "bumpyEnvironment.vfp", nullptr},
    {FP, 13, "bumpyEnvironment.vfp", nullptr},
    {VP, 15, "ambientLight.vfp", nullptr},
    {FP, 16, "ambientLight.vfp", nullptr},
    {VP, 5, "shadow.vp", nullptr},
    {VP, 4, "R200_interaction.vp", nullptr},
    {VP, 6, "nv20_bumpAndLight.vp", nullptr},
    {VP, 7, "nv20_diffuseColor.vp", nullptr},
    {VP, 8, "nv20_specularColor.vp", nullptr},
    {VP, 9, "nv20_diffuseAndSpecularColor.vp", nullptr},
    {VP, 2, "environment.vfp", nullptr},
    {FP, 12, "environment.vfp", nullptr},
    {VP, 17, "arbVP_glasswarp.txt", nullptr},
    {FP, 18, "arbFP_glasswarp.txt", nullptr},
    {VP, 19, "SimpleInteraction.vfp", nullptr},
    {FP, 20, "SimpleInteraction.vfp", nullptr},
    {VP, 21, "md5rinteraction.vp", nullptr},
    {VP, 22, "md5rinteraction1.vp", nullptr},
    {VP, 23, "md5rinteraction4.vp", nullptr},
    {VP, 24, "md5rsimple.vp", nullptr},
    {VP, 25, "md5rsimple1.vp", nullptr},
    {VP, 26, "md5rsimple4.vp", nullptr},
    {VP, 27, "md5rstdtex.vp", nullptr},
    {VP, 28, "md5rstdtex1.vp", nullptr},
    {VP, 29, "md5rstdtex4.vp", nullptr},
    {VP, 30, "md5rskybox.vp", nullptr},
    {VP, 31, "md5rskybox1.vp", nullptr},
    {VP, 32, "md5rskybox4.vp", nullptr},
    {VP, 33, "md5renvnormal.vp", nullptr},
    {VP, 34, "md5renvnormal1.vp", nullptr},
    {VP, 35, "md5renvnormal4.vp", nullptr},
    {VP, 36, "md5renvreflect.vp", nullptr},
    {VP, 37, "md5renvreflect1.vp", nullptr},
    {VP, 38, "md5renvreflect4.vp", nullptr},
    {VP, 39, "md5renvbump.vp", nullptr},
    {VP, 40, "md5renvbump1.vp", nullptr},
    {VP, 41, "md5renvbump4.vp", nullptr},
    {VP, 42, "md5rshadow.vp", nullptr},
    {VP, 43, "md5rshadow1.vp", nullptr},
    {VP, 44, "md5rshadow4.vp", nullptr},
    {VP, 45, "md5rbasicfog.vp", nullptr},
    {VP, 46, "md5rbasicfog1.vp", nullptr},
    {VP, 47, "md5rbasicfog4.vp", nullptr},
    {FP, 251, "stencilShadowDebug.fp", stencilShadowDebugSource},
};
// The row count feeds the id rule. With 48 rows the first appended entry sits in slot 48 and gets
// id 99; one more row would shift that to 100.
static_assert(sizeof(initialPrograms) / sizeof(initialPrograms[0]) == 48);

// Zeroing makes the strings empty, the pointers null and the flags false. errorPosition needs a
// value of its own, because 0 is a real position, the first character, while -1 stands for none.
// The memset also requires progDef_t to stay a plain type without owning members.
void ClearEntry(progDef_t &prog) {
	std::memset(&prog, 0, sizeof(prog));
	prog.errorPosition = -1;
}

// Clears every slot before filling the rows, so entries appended earlier vanish and the packed
// order starts anew. It makes no GL call of its own: a program the driver already holds stays
// there.
void ResetTable() {
	for (progDef_t &prog : progs) {
		ClearEntry(prog);
	}
	int slot = 0;
	for (const initialProgram_t &initial : initialPrograms) {
		progDef_t &prog = progs[slot++];
		prog.target = initial.target;
		prog.programId = initial.programId;
		kaStr::Copynz(prog.fileName, initial.fileName, sizeof(prog.fileName));
		prog.builtinSource = initial.builtinSource;
		// Comes after the other fields, since the test is handed the whole entry.
		prog.required = RB_IsRequiredLightingARBProgram(prog);
	}
}

// The table holds its 48 rows from program start.
struct tableAtStart_t {
	// Runs during static initialisation, so nothing ResetTable calls may depend on dynamically
	// initialised globals of another source file, whose order is not fixed.
	tableAtStart_t() { ResetTable(); }
} tableAtStart;

// The bound is tested before the name, so a full table gives MAX_GLPROGS without a read past its
// end.
int CountEntries() {
	int count = 0;
	while (count < MAX_GLPROGS && progs[count].fileName[0] != '\0') {
		count++;
	}
	return count;
}

const char *TargetName(uint32_t target) {
	if (target == ARB_VERTEX_PROGRAM_TARGET) {
		return "vertex";
	}
	return target == ARB_FRAGMENT_PROGRAM_TARGET ? "fragment" : "unknown";
}

// The path is empty until an entry's first load, so a starting row that was never loaded is shown
// by its bare file name.
const char *PathOrName(const progDef_t &prog) {
	return prog.path[0] != '\0' ? prog.path : prog.fileName;
}

void SetReason(progDef_t &prog, const char *reason) {
	kaStr::Copynz(prog.failureReason, reason, sizeof(prog.failureReason));
}

// Either test is enough: the name also catches an entry of that file under an id other than 1 or
// 11.
bool IsFullInteraction(const progDef_t &prog) {
	return prog.programId == 1 || prog.programId == 11 || kaStr::Icmp(prog.fileName, "interaction.vfp") == 0;
}

bool IsSimpleInteraction(const progDef_t &prog) {
	return prog.programId == 19 || prog.programId == 20 || kaStr::Icmp(prog.fileName, "SimpleInteraction.vfp") == 0;
}

// Whether the driver's preferences keep the full interaction pair from loading: the ARB2 start-up's
// own answer once it ran, before it the quirk report's.
bool SimplePairPreferred() {
	// With the quirk reported and r_appleARB2Interactions at 2, R_ARB2_Init can leave
	// prefersSimpleInteractions false on purpose. Asking the quirk flag here as well would undo
	// that choice, so it counts only while arb2PathEnabled is still false.
	if (glConfig.arb2PathEnabled) {
		return glConfig.prefersSimpleInteractions;
	}
	return glConfig.prefersSimpleInteractions ||
	       (RendererDriverQuirks_LastReport()->flags & RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION) != 0;
}

// Checked besides the capability flags, because LoadIntoGL calls through both pointers without
// testing them.
bool ProgramEntryPoints() {
	return glBindProgramARB != nullptr && glProgramStringARB != nullptr;
}

struct glLoadResult_t {
	GLenum error;
	GLint position;
};

// Uploads a NUL-terminated text and leaves the program bound to its target. The caller must have
// checked ProgramEntryPoints. The length sent to the driver does not count the NUL.
glLoadResult_t LoadIntoGL(const progDef_t &prog, const char *text) {
	glBindProgramARB(prog.target, prog.programId);
	glGetError(); // what earlier calls left must not count against this program
	glProgramStringARB(prog.target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(std::strlen(text)), text);
	glLoadResult_t result;
	// Taken before the position query, so an error raised by that query is not blamed on the
	// program.
	result.error = glGetError();
	// Starts at -1, the value GL uses for no error position, in case the query writes nothing.
	result.position = -1;
	glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &result.position);
	return result;
}

// Both tests must pass. An error position without a GL error is a refusal too, and so is
// GL_INVALID_OPERATION with the position at -1.
bool Accepted(const glLoadResult_t &result) {
	return result.error != GL_INVALID_OPERATION && result.position == -1;
}

// The driver's words without the line end Mesa puts after them, which would break the reason's line.
kaStr DriverErrorString() {
	const GLubyte *text = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
	std::string words = text != nullptr ? reinterpret_cast<const char *>(text) : "";
	while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) {
		words.pop_back();
	}
	// A null string from the driver ends up here as "unknown", and so does one made of line ends
	// alone.
	return words.empty() ? kaStr("unknown") : kaStr(words.c_str());
}

// The vertex colour's parameters as "interaction.vfp" reads them, from a copy without blanks,
// comments or case.
int InferInteractionColorMode(const char *text, const char *path) {
	std::string compact;
	for (const char *c = text; *c != '\0'; c++) {
		if (*c == '#') {
			// Stops one character before the line feed, so the loop's own step lands on the feed,
			// which is then skipped as a blank. At the end of the text it stops before the NUL for
			// the same reason: standing on the NUL, the loop's step would run past the text.
			while (c[1] != '\0' && c[1] != '\n') {
				c++;
			}
			continue;
		}
		if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') {
			continue;
		}
		// The unsigned char cast is needed: tolower is undefined for most negative values, which
		// bytes above 127 give where char is signed.
		compact += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
	}
	const auto has = [&compact](const char *what) { return compact.find(what) != std::string::npos; };
	// "MAD result.color, vertex.color, program.env[16].x, program.env[16].y;" becomes this string
	// once blanks and case are gone. Here factor and offset share one register; the vector form
	// below spends a whole register on each.
	if (has("madresult.color,vertex.color,program.env[16].x,program.env[16].y;")) {
		return INTERACTION_COLOR_MODE_PACKED;
	}
	if (has("madresult.color,vertex.color,program.env[16],program.env[17];")) {
		return INTERACTION_COLOR_MODE_VECTOR;
	}
	// Decides for texts that spell the MAD differently, for example by writing to a temporary
	// first. A use of env[17] outweighs env[16].x and env[16].y, because the packed form has no
	// need of a second register.
	const bool env17 = has("program.env[17]");
	if (has("program.env[16].x") && has("program.env[16].y") && !env17) {
		return INTERACTION_COLOR_MODE_PACKED;
	}
	if (env17) {
		return INTERACTION_COLOR_MODE_VECTOR;
	}
	common->Warning("R_LoadARBProgram: failed to infer interaction color mode from %s, defaulting auto mode to %s", path,
	                RB_InteractionColorModeName(INTERACTION_COLOR_MODE_PACKED));
	return INTERACTION_COLOR_MODE_PACKED;
}

const char *ZeroFloorFailure(int result) {
	switch (result) {
	case ARB_REWRITE_NOTHING_TO_DO: return "no result.color write";
	case ARB_REWRITE_UNSUPPORTED: return "unsupported colour output";
	case ARB_REWRITE_BUFFER_TOO_SMALL: return "rewrite buffer too small";
	default: return "unknown";
	}
}

const char *HazeFailure(int result) {
	switch (result) {
	case ARB_REWRITE_NOTHING_TO_DO: return "no _currentRender read";
	case ARB_REWRITE_UNSUPPORTED: return "unsupported program";
	case ARB_REWRITE_BUFFER_TOO_SMALL: return "rewrite buffer too small";
	default: return "unknown";
	}
}

enum programRewrite_t { REWRITE_NONE, REWRITE_ZERO_FLOOR, REWRITE_HAZE };

// Reads the entry's text: its built-in text or its file. False when there is none.
bool ReadProgramText(const progDef_t &prog, std::vector<char> &text) {
	// The + 1 copies the NUL, so both ways of reading give a terminated text whose size counts it.
	// R_LoadARBProgram passes that size to CutProgram as the capacity.
	if (prog.builtinSource != nullptr) {
		text.assign(prog.builtinSource, prog.builtinSource + std::strlen(prog.builtinSource) + 1);
		return true;
	}
	// A refusal here looks the same to the loader as a file that does not exist: the entry gets
	// the reason "file not found".
	if (fileSystem == nullptr || !fileSystem->IsInitialized() || R_ProgramFileTooLong(prog.path)) {
		return false;
	}
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(prog.path, &buffer);
	if (length < 0 || buffer == nullptr) {
		// A buffer may come back together with a negative length and still has to be released.
		if (buffer != nullptr) {
			fileSystem->FreeFile(buffer);
		}
		return false;
	}
	const char *bytes = static_cast<const char *>(buffer);
	// A length of 0 with a buffer gives a text of just the NUL. That load fails later for its
	// missing header, not as a missing file.
	text.assign(bytes, bytes + length);
	text.push_back('\0');
	fileSystem->FreeFile(buffer);
	return true;
}

struct interactionFamily_t {
	const char *name;
	uint32_t vertex;
	uint32_t fragment;
};

// r_testARBProgram outranks the choice between the simple and the full pair. The ids are those of
// the rows in initialPrograms, so renumbering a row means changing it here too.
interactionFamily_t SelectedFamily() {
	if (r_testARBProgram.GetBool()) {
		return {"test", 10, 14};
	}
	if (RB_UseSimpleInteractionShader()) {
		return {"simple", 19, 20};
	}
	return {"interaction", 1, 11};
}

const char *OverrideName(int value) {
	switch (value) {
	case 0: return "auto";
	case 1: return "packed";
	case 2: return "vector";
	default: return "invalid";
	}
}

const char *ReasonOrUnavailable(const progDef_t *prog) {
	return prog != nullptr && prog->failureReason[0] != '\0' ? prog->failureReason : "unavailable";
}

// Goes by the wording of the reason, so this text and the one R_LoadARBProgram sets must change
// together. A pair member without an entry counts as missing too.
bool MissingFile(const progDef_t *prog) {
	return prog == nullptr || kaStr::Icmp(prog->failureReason, "file not found") == 0;
}

// The Apple corridor draws its lights with the simple pair only: without it installed the lights
// are merely missing, but a pair that is there and broken must not go on.
void CheckSimplePairForCorridor() {
	const progDef_t *vertex = R_ARBProgramEntry(ARB_VERTEX_PROGRAM_TARGET, 19);
	const progDef_t *fragment = R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, 20);
	if (vertex != nullptr && fragment != nullptr && vertex->valid && fragment->valid) {
		return;
	}
	// Both halves come from the same file, so only when both are missing is it taken as not
	// installed. One half with another reason, or one valid and one missing, goes on to the error
	// below.
	if (MissingFile(vertex) && MissingFile(fragment)) {
		common->Warning("Apple OpenGL 2.1 compatibility path: SimpleInteraction.vfp is not installed, so interaction "
		                "rendering is unavailable. This is expected without game assets; install the game data for lit "
		                "rendering on this driver path.");
		return;
	}
	R_RejectRecoverableRendererRestart("Required Apple OpenGL compatibility interaction programs failed to load");
	common->Error("Unsupported Apple OpenGL 2.1 compatibility path: required SimpleInteraction.vfp ARB programs failed "
	              "to load (vertex: %s, fragment: %s). The ARB2 interaction renderer cannot safely continue on this "
	              "driver path.",
	              ReasonOrUnavailable(vertex), ReasonOrUnavailable(fragment));
}

// A failed build leaves program at 0 but can carry the current generation, which tells it from one
// never tried. With program 0 and loaded false, generation 3 against a current 3 gives "invalid",
// and against a current 4 "unloaded".
const char *GLSLProgramStatus(const glslProgramRecord_s &program, bool videoGeneration) {
	// Generation 0 is no context's: a zeroed record was never built. The receivers keep the video
	// generation of their last attempt instead.
	const int32_t current = videoGeneration ? tr.videoRestartCount : tr.glContextGeneration;
	const bool built = program.program != 0 || (program.generation != 0 && program.generation == current);
	if (!built) {
		return "unloaded";
	}
	return program.loaded ? "valid" : "invalid";
}

} // namespace

/*
==============================================================
	Loading
==============================================================
*/

void R_LoadARBProgram(int slot) {
	// A slot out of range or without a file name is ignored, so callers need not check it first.
	if (slot < 0 || slot >= MAX_GLPROGS || progs[slot].fileName[0] == '\0') {
		return;
	}
	progDef_t &prog = progs[slot];
	// The entry turns invalid before anything can fail, so each early return below leaves it
	// unbindable. Clearing invalidWarned lets R_BindARBProgram warn once more if this load fails
	// as well.
	prog.valid = false;
	prog.invalidWarned = false;
	prog.required = RB_IsRequiredLightingARBProgram(prog);
	prog.errorPosition = -1;
	prog.failureReason[0] = '\0';
	prog.usesSceneDepthReject = false;
	RB_SetARBProgramPath(prog);

	const bool fullInteraction = IsFullInteraction(prog);
	if (fullInteraction) {
		R_RecordRendererStartupPhase(RENDERER_STARTUP_FULL_INTERACTION_UPLOAD);
	} else if (IsSimpleInteraction(prog)) {
		R_RecordRendererStartupPhase(RENDERER_STARTUP_SIMPLE_INTERACTION_UPLOAD);
	}
	// Printed without a line end: whichever outcome follows finishes the line.
	common->Printf("%s", prog.path);

	// Decided before the file is read, so the driver never sees the full pair's text. The auto
	// colour mode also keeps its value, since the text of program 1 is not examined.
	if (fullInteraction && SimplePairPreferred()) {
		// The phase prints a line of its own: after this line's end, not inside it.
		common->Printf(": skipped by renderer driver quirk; using SimpleInteraction.vfp\n");
		R_RecordRendererStartupPhase(RENDERER_STARTUP_SKIPPED_FULL_INTERACTION_UPLOAD);
		SetReason(prog, "skipped by renderer driver quirk; using SimpleInteraction.vfp");
		return;
	}

	// The copy is ours and goes when this load ends, whatever the outcome.
	std::vector<char> text;
	if (!ReadProgramText(prog, text)) {
		common->Printf(": File not found\n");
		SetReason(prog, "file not found");
		return;
	}
	// Tested after the read, so a missing file is named as such even before GL is up. An appended
	// entry stopped here still has id 0 and gets its id from a later reload.
	if (!glConfig.isInitialized) {
		common->Printf(": pending GL initialization\n");
		SetReason(prog, "pending GL initialization");
		return;
	}
	// Appended entries arrive with 0 on their first complete read; slot 50, for example, gets id
	// 101. A reload finds the id already set and keeps it. The required test is asked again
	// because it is handed the entry with its new id.
	if (prog.programId == 0) {
		prog.programId = static_cast<uint32_t>(slot + 51);
		prog.required = RB_IsRequiredLightingARBProgram(prog);
	}

	// Stays null for a target that is neither vertex nor fragment. The cut is then skipped and the
	// load ends as a missing header.
	const char *header = nullptr;
	if (prog.target == ARB_VERTEX_PROGRAM_TARGET) {
		if (!glConfig.hasVertexPrograms || !ProgramEntryPoints()) {
			common->Printf(": GL_VERTEX_PROGRAM_ARB not available\n");
			SetReason(prog, "GL_VERTEX_PROGRAM_ARB not available");
			return;
		}
		// A .vfp file can hold both programs. The header of the entry's target picks the one to
		// cut, which is how two rows share one file.
		header = "!!ARBvp";
	} else if (prog.target == ARB_FRAGMENT_PROGRAM_TARGET) {
		if (!glConfig.hasFragmentPrograms || !ProgramEntryPoints()) {
			common->Printf(": GL_FRAGMENT_PROGRAM_ARB not available\n");
			SetReason(prog, "GL_FRAGMENT_PROGRAM_ARB not available");
			return;
		}
		header = "!!ARBfp";
	}
	// Only the program from its header to the first "END" after it reaches the driver.
	const int cut = header != nullptr ? vlqarbtext::CutProgram(text.data(), header, text.data(), text.size())
	                                  : vlqarbtext::CUT_NO_HEADER;
	if (cut == vlqarbtext::CUT_NO_END) {
		common->Printf(": END not found\n");
		SetReason(prog, "missing END terminator");
		return;
	}
	// The cut works in place with the text's full size as capacity, NUL included, so the program
	// always fits. What remains here is a header that was not found.
	if (cut != vlqarbtext::CUT_OK) {
		common->Printf(": !!ARB not found\n");
		SetReason(prog, prog.target == ARB_VERTEX_PROGRAM_TARGET ? "missing !!ARBvp header" : "missing !!ARBfp header");
		return;
	}
	// Points into text, which must not be resized or rewritten from here on: the fallback upload
	// needs these characters unchanged.
	const char *original = text.data();

	// Judged on the uncorrected program text before the upload, so the auto mode follows the file
	// even when the driver then rejects the program.
	if (prog.programId == 1) {
		g_interactionVertexProgramAutoColorMode = InferInteractionColorMode(original, prog.path);
		R_SetRendererStartupPhase(RENDERER_STARTUP_INTERACTION_COLOR_MODE);
		RB_UpdateInteractionColorMode();
	}

	std::vector<char> rewritten;
	programRewrite_t rewrite = REWRITE_NONE;
	if (prog.target == ARB_FRAGMENT_PROGRAM_TARGET) {
		// These are the fragment halves of the full, test and simple pairs that SelectedFamily can
		// name.
		if (prog.programId == 11 || prog.programId == 14 || prog.programId == 20) {
			rewritten.resize(vlqarbfloor::RequiredCapacity(original));
			const int result = vlqarbfloor::RewriteWithZeroFloor(original, rewritten.data(), rewritten.size());
			if (result == ARB_REWRITE_OK) {
				rewrite = REWRITE_ZERO_FLOOR;
			} else {
				// A rewrite that does not apply is no load failure. The reason joins the open line
				// and the original text goes to the driver.
				common->Printf(": colour zero floor not applied (%s)", ZeroFloorFailure(result));
			}
		} else if (kaStr::Icmpn(prog.fileName, "heatHaze", 8) == 0) {
			// The reject block has a fixed allowance: a 600-character program gets a buffer of 600
			// + 1024 = 1624 bytes, its NUL included.
			rewritten.resize(vlqarbhaze::RequiredCapacity(std::strlen(original)));
			const int result = vlqarbhaze::RewriteWithDepthReject(original, rewritten.data(), rewritten.size());
			if (result == ARB_REWRITE_OK) {
				rewrite = REWRITE_HAZE;
			} else {
				common->Printf(": heat-haze depth test not applied (%s)", HazeFailure(result));
			}
		}
	}

	const char *loaded = rewrite != REWRITE_NONE ? rewritten.data() : original;
	glLoadResult_t result = LoadIntoGL(prog, loaded);
	if (rewrite != REWRITE_NONE) {
		if (Accepted(result)) {
			prog.valid = true;
			// Set only once the driver has taken the rewritten text. After a fallback to the
			// original it stays false, so nobody prepares scene depth for a program that does not
			// read it.
			prog.usesSceneDepthReject = rewrite == REWRITE_HAZE;
			common->Printf(rewrite == REWRITE_HAZE ? ": heat-haze depth test added\n" : ": colour floored at zero\n");
			return;
		}
		// Closes the open line so the warning stands on its own. The path is printed again
		// afterwards, because the second attempt needs a line to finish.
		common->Printf("\n");
		if (rewrite == REWRITE_HAZE) {
			common->Warning("R_LoadARBProgram: the driver rejected the heat-haze depth test for %s (%s); loading it "
			                "unchanged, so the haze can refract the view weapon",
			                prog.path, DriverErrorString().c_str());
		} else {
			common->Warning("R_LoadARBProgram: the driver rejected the colour zero floor for %s (%s); loading it "
			                "unchanged, so a light behind a surface can darken it on a float scene target",
			                prog.path, DriverErrorString().c_str());
		}
		common->Printf("%s", prog.path);
		// Has to follow the second upload: the error report below counts its position in the text
		// the driver saw last.
		loaded = original;
		result = LoadIntoGL(prog, loaded);
	}

	if (result.error == GL_INVALID_OPERATION) {
		const kaStr driverText = DriverErrorString();
		kaStr reason = "GL_PROGRAM_ERROR_STRING_ARB: ";
		reason += driverText;
		SetReason(prog, reason.c_str());
		common->Printf("\nGL_PROGRAM_ERROR_STRING_ARB: %s\n", driverText.c_str());
		// Positions count characters of the uploaded text, not of the file. With 400 characters
		// uploaded, position 120 prints everything from there on, while position 400 means the
		// driver reached the end and still wanted more.
		const size_t length = std::strlen(loaded);
		if (result.position < 0) {
			common->Printf("GL_PROGRAM_ERROR_POSITION_ARB < 0 with error\n");
		} else if (static_cast<size_t>(result.position) < length) {
			// The program ends at its "END": close the line so the next load starts on its own.
			common->Printf("error at %i:\n%s%s", static_cast<int>(result.position), loaded + result.position,
			               loaded[length - 1] == '\n' ? "" : "\n");
		} else {
			common->Printf("error at end of program\n");
		}
		// May still be -1 here, which the reports take as no position and leave out.
		prog.errorPosition = result.position;
	} else if (result.position == -1) {
		prog.valid = true;
		common->Printf("\n");
	} else {
		common->Printf("\nGL_PROGRAM_ERROR_POSITION_ARB != -1 without error\n");
		prog.errorPosition = result.position;
		SetReason(prog, "driver reported GL_PROGRAM_ERROR_POSITION_ARB without GL error");
	}
}

// Gives the id for a name and target, appending and loading an entry on first use. A known entry
// is returned without another load, so a file that was missing keeps giving 0 until a reload can
// read it with GL up.
uint32_t R_FindARBProgram(uint32_t target, const char *fileName) {
	if (fileName == nullptr || fileName[0] == '\0') {
		return 0;
	}
	// Compared as stored: a name longer than an entry holds still finds the entry it made.
	char stored[sizeof(progDef_t::fileName)];
	kaStr::Copynz(stored, fileName, sizeof(stored));
	kaStr wanted = stored;
	// Extensions are dropped on both sides, so "test" and "test.vfp" find the same entry.
	wanted.StripFileExtension();
	int slot = 0;
	for (; slot < MAX_GLPROGS && progs[slot].fileName[0] != '\0'; slot++) {
		// A .vfp file has one entry per target, so the name alone is no match.
		if (progs[slot].target != target) {
			continue;
		}
		kaStr have = progs[slot].fileName;
		have.StripFileExtension();
		if (have.Icmp(wanted) == 0) {
			return progs[slot].programId;
		}
	}
	// The code below indexes progs[slot], so it relies on common->Error not returning.
	if (slot >= MAX_GLPROGS) {
		common->Error("R_FindARBProgram: MAX_GLPROGS");
	}
	progDef_t &prog = progs[slot];
	ClearEntry(prog);
	prog.target = target;
	kaStr::Copynz(prog.fileName, stored, sizeof(prog.fileName));
	prog.required = RB_IsRequiredLightingARBProgram(prog);
	RB_SetARBProgramPath(prog);
	// The file name must be stored by now, since R_LoadARBProgram ignores a slot without one.
	R_LoadARBProgram(slot);
	return prog.programId;
}

/*
==============================================================
	Lookups and binding
==============================================================
*/

progDef_t *R_ARBProgramEntry(uint32_t target, uint32_t programId) {
	// An id of 0 marks entries whose load stopped before they got one. Several can carry it at
	// once, so it must not match.
	if (programId == 0) {
		return nullptr;
	}
	for (int slot = 0; slot < MAX_GLPROGS && progs[slot].fileName[0] != '\0'; slot++) {
		if (progs[slot].target == target && progs[slot].programId == programId) {
			return &progs[slot];
		}
	}
	return nullptr;
}

int R_NumARBPrograms() {
	return CountEntries();
}

bool R_IsARBProgramValid(uint32_t target, uint32_t programId) {
	const progDef_t *prog = R_ARBProgramEntry(target, programId);
	return prog != nullptr && prog->valid;
}

bool R_ARBProgramUsesSceneDepthReject(uint32_t programId) {
	const progDef_t *prog = R_ARBProgramEntry(ARB_FRAGMENT_PROGRAM_TARGET, programId);
	return prog != nullptr && prog->valid && prog->usesSceneDepthReject;
}

// True means the entry is valid. On false nothing was bound and the target keeps its earlier
// program, so the caller has to skip the draw.
bool R_BindARBProgram(uint32_t target, uint32_t programId, const char *useLabel, bool reportAlways) {
	const char *label = useLabel != nullptr ? useLabel : "ARB program use";
	const bool report = reportAlways || r_shaderReport.GetInteger() >= 2;
	progDef_t *prog = R_ARBProgramEntry(target, programId);
	if (prog == nullptr) {
		// There is no entry to remember the warning in, so with reporting on an unknown id warns
		// at every call.
		if (report) {
			common->Warning("Skipping %s: ARB %s program id %u is not registered", label, TargetName(target), programId);
		}
		return false;
	}
	if (!prog->valid) {
		// One warning per load, as R_LoadARBProgram clears the mark. The mark is set only when the
		// warning is really printed, so raising r_shaderReport later still brings it out.
		if (report && !prog->invalidWarned) {
			prog->invalidWarned = true;
			// Stays empty for a negative position, and the label in front of it is then dropped
			// too. The longest 32-bit number takes 11 characters and a NUL, so 16 bytes are
			// enough.
			char position[16] = "";
			if (prog->errorPosition >= 0) {
				std::snprintf(position, sizeof(position), "%d", static_cast<int>(prog->errorPosition));
			}
			common->Warning("Skipping %s: ARB %s program '%s' is invalid (%s%s%s)", label, TargetName(target),
			                PathOrName(*prog), prog->failureReason[0] != '\0' ? prog->failureReason : "unknown failure",
			                position[0] != '\0' ? ", errorPosition=" : "", position);
		}
		return false;
	}
	if (glBindProgramARB != nullptr) {
		glBindProgramARB(target, programId);
	}
	return true;
}

/*
==============================================================
	Commands
==============================================================
*/

void R_ReloadARBPrograms_f(const kaCmdArgs &args) {
	R_RendererStepReached("R_ReloadARBPrograms_f");
	g_interactionShaderRescueWarned = false;
	R_RecordRendererStartupPhase(RENDERER_STARTUP_RELOAD_ARB_PROGRAMS);
	common->Printf("----- R_ReloadARBPrograms -----\n");
	for (int slot = 0; slot < MAX_GLPROGS && progs[slot].fileName[0] != '\0'; slot++) {
		// Reloads in slot order, appended entries included. An id once given does not change, so
		// ids handed out by R_FindARBProgram still name the same programs afterwards.
		R_LoadARBProgram(slot);
	}
	R_RecordRendererStartupPhase(RB_UseSimpleInteractionShader() ? RENDERER_STARTUP_SELECTED_SIMPLE_INTERACTION
	                                                             : RENDERER_STARTUP_SELECTED_FULL_INTERACTION);
	// The summary follows the loop because loading program 1 can change the colour modes printed
	// here.
	const interactionFamily_t family = SelectedFamily();
	common->Printf("renderer startup ARB interaction selection: family=%s vertex=%u fragment=%u colorMode=%s auto=%s "
	               "override=%s\n",
	               family.name, family.vertex, family.fragment,
	               RB_InteractionColorModeName(g_interactionVertexProgramColorMode),
	               RB_InteractionColorModeName(g_interactionVertexProgramAutoColorMode),
	               OverrideName(g_interactionVertexProgramOverride));
	// Judges the outcome the loop has just stored for programs 19 and 20, so it cannot run
	// earlier.
	if (SimplePairPreferred()) {
		CheckSimplePairForCorridor();
	}
	R_ReloadGLSLPrograms_f(args);
	common->Printf("-------------------------------\n");
	// Comes after the GLSL reload, so the report shows the records as that reload left them.
	if (r_shaderReport.GetInteger() > 0) {
		R_ReportShaderPrograms_f(args);
	}
}

// Prints what earlier loads stored and loads or binds nothing itself, so a stale outcome is shown
// as it stands.
void R_ReportShaderPrograms_f(const kaCmdArgs &) {
	common->Printf("----- R_ReportShaderPrograms -----\n");
	int valid = 0;
	int invalid = 0;
	for (int slot = 0; slot < MAX_GLPROGS && progs[slot].fileName[0] != '\0'; slot++) {
		const progDef_t &prog = progs[slot];
		prog.valid ? valid++ : invalid++;
		kaStr line = va("ARB %-8s id=%3u required=%s status=%s path=%s", TargetName(prog.target), prog.programId,
		                prog.required ? "yes" : "no", prog.valid ? "valid" : "invalid", PathOrName(prog));
		if (!prog.valid) {
			line += va(" reason=%s", prog.failureReason[0] != '\0' ? prog.failureReason : "unknown failure");
			if (prog.errorPosition >= 0) {
				line += va(" errorPosition=%d", static_cast<int>(prog.errorPosition));
			}
		}
		common->Printf("%s\n", line.c_str());
	}
	const interactionFamily_t family = SelectedFamily();
	// One invalid half of the selected pair is enough to turn this on; the state of other entries
	// plays no part.
	const bool rescue = !R_IsARBProgramValid(ARB_VERTEX_PROGRAM_TARGET, family.vertex) ||
	                    !R_IsARBProgramValid(ARB_FRAGMENT_PROGRAM_TARGET, family.fragment);
	common->Printf("ARB summary: valid=%d invalid=%d rescueMode=%s\n", valid, invalid, rescue ? "on" : "off");
	common->Printf("ARB interaction family: %s\n", family.name);
	// The record is held by reference, so its status is read live. The flag picks the counter its
	// generation is compared with: videoRestartCount for true, glContextGeneration for false. With
	// the wrong flag a failed build could show as "unloaded".
	const struct {
		const char *name;
		const glslProgramRecord_s &program;
		bool videoGeneration;
	} glsl[] = {
	    {"shadow projected", g_shadowMapProgram, true},
	    {"material interaction", g_materialInteractionProgram, true},
	    {"shadow projected caster", g_shadowMapCasterProgram, false},
	    {"shadow projected translucent caster", g_translucentShadowCasterProgram, false},
	    {"shadow point", g_pointShadowMapProgram, true},
	    {"shadow point caster", g_pointShadowCasterProgram, false},
	    {"shadow point translucent caster", g_pointTranslucentShadowCasterProgram, false},
	    {"shadow debug overlay", g_shadowDebugOverlayProgram, true},
	};
	for (const auto &entry : glsl) {
		common->Printf("GLSL %s: %s\n", entry.name, GLSLProgramStatus(entry.program, entry.videoGeneration));
	}
	common->Printf("----------------------------------\n");
}

/*
==============================================================
	ARB2 start-up
==============================================================
*/

void R_ARB2_Init() {
	R_RendererStepReached("R_ARB2_Init");
	R_RecordRendererStartupPhase(RENDERER_STARTUP_ARB2_INIT);
	// Every answer is cleared first, so neither a second start nor one of the early returns below
	// keeps a preference from before.
	glConfig.arb2PathEnabled = false;
	glConfig.prefersSimpleLighting = false;
	glConfig.prefersSimpleInteractions = false;
	glConfig.bypassesInteractions = false;
	g_appleGL21AutomaticInteractionPath = false;
	common->Printf("---------- R_ARB2_Init ----------\n");
	if (!glConfig.backendCaps.fixedFunction) {
		common->Printf("Not available: OpenGL core profile does not expose the compatibility state required by the "
		               "ARB2 bridge.\n");
		return;
	}
	if (!glConfig.hasVertexPrograms || !glConfig.hasFragmentPrograms) {
		common->Printf("Not available.\n");
		return;
	}
	common->Printf("Available.\n");
	// A null renderer string becomes an empty one, so none of the names below match.
	const char *renderer = glConfig.rendererString != nullptr ? glConfig.rendererString : "";
	const auto has = [renderer](const char *what) { return kaStr::FindText(renderer, what, false) >= 0; };
	if (has("GeForce") && (has("5200") || has("5600"))) {
		common->Printf("%s: retail would prefer the NV20 compatibility path, but velMor keeps ARB2 because the legacy "
		               "NV20 backend is not shipped\n",
		               renderer);
	}
	if (has("RADEON") && (has("9700") || has("9600"))) {
		glConfig.prefersSimpleLighting = true;
		common->Printf("%s: prefers simple lighting\n", renderer);
	}
	const uint32_t quirks = RendererDriverQuirks_LastReport()->flags;
	if ((quirks & RENDERER_QUIRK_PREFER_SIMPLE_INTERACTION) != 0) {
		glConfig.prefersSimpleInteractions = true;
		common->Printf("%s: prefers simple ARB interaction shader for compatibility\n", renderer);
	}
	// Must come after the other quirk: cases 0 to 2 overwrite prefersSimpleInteractions. With both
	// quirks set and the variable at 2, the full pair is used after all.
	if ((quirks & RENDERER_QUIRK_DISABLE_ARB2_INTERACTIONS) != 0) {
		switch (r_appleARB2Interactions.GetInteger()) {
		case 0:
			g_appleGL21AutomaticInteractionPath = true;
			// The simple pair is still needed in this mode, as the fallback for single surfaces.
			glConfig.prefersSimpleInteractions = true;
			glConfig.bypassesInteractions = false;
			common->Printf("%s: r_appleARB2Interactions 0 uses automatic stock GLSL interactions with simple ARB "
			               "per-surface fallback\n",
			               renderer);
			break;
		case 1:
			glConfig.prefersSimpleInteractions = true;
			glConfig.bypassesInteractions = false;
			common->Printf("%s: r_appleARB2Interactions 1 forces the simple ARB interaction diagnostic path\n", renderer);
			break;
		case 2:
			glConfig.prefersSimpleInteractions = false;
			glConfig.bypassesInteractions = false;
			common->Printf("%s: r_appleARB2Interactions 2 forces the full ARB2 interaction diagnostic path\n", renderer);
			break;
		// Takes 3 and every value outside 0 to 2. prefersSimpleInteractions keeps what the quirk
		// above made of it.
		default:
			glConfig.bypassesInteractions = true;
			common->Printf("%s: r_appleARB2Interactions 3 activates the emergency ARB2 light-interaction bypass\n",
			               renderer);
			break;
		}
	}
	common->Printf("---------------------------------\n");
	// Set last, because from here on SimplePairPreferred takes prefersSimpleInteractions as the
	// final answer. Both early returns leave it false, and the quirk report goes on deciding.
	glConfig.arb2PathEnabled = true;
}

void RB_ResetARB2InteractionHandoffBreadcrumb() {
	g_firstARB2InteractionHandoffBreadcrumb = false;
	g_arb2InteractionDriverBypassWarned = false;
	g_arb2InteractionBypassStateBreadcrumb = false;
}

// Drops appended entries and every load result, so programs have to be loaded again before they
// can be bound.
void R_ResetARBProgramTableForTest() {
	ResetTable();
}
