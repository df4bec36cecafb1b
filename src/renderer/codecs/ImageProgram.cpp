// The image-program evaluator: the program text parsed into a small tree without recursion, then
// evaluated over it (its depth is bounded by the parse).

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "renderer/codecs/ImageProgram.h"
#include "renderer/codecs/ImageToolsLoad.h"
#include "renderer/codecs/ImageToolsPixels.h"

namespace {

constexpr int USAGE_BUMP = 3;
constexpr int USAGE_INTENSITY = 9;
constexpr int USAGE_ALPHA = 10;
constexpr int MAX_DOWNSIZE = 15;

// A leaf or a call. A leaf's name is a file, a number or a constant, which the enclosing function
// decides. args are indices into the tree's nodes, which stay valid while that vector grows, as
// pointers would not.
struct programNode_t {
	std::string name;
	bool call = false;
	std::vector<int> args;
};

struct programTree_t {
	std::vector<programNode_t> nodes;
	int root = -1;
};

bool IsPunctuation(char c) {
	return c == '(' || c == ')' || c == ',';
}

bool IsSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits the text into names and the three punctuation marks.
bool Tokenize(const char *text, std::vector<std::string> &tokens) {
	for (const char *p = text; *p != '\0';) {
		if (IsSpace(*p)) {
			p++;
		} else if (IsPunctuation(*p)) {
			tokens.emplace_back(1, *p++);
		} else {
			const char *start = p;
			while (*p != '\0' && !IsSpace(*p) && !IsPunctuation(*p)) {
				p++;
			}
			tokens.emplace_back(start, p);
		}
	}
	return !tokens.empty();
}

// Builds the tree with an explicit stack of open calls, so a text of any nesting costs no stack.
bool ParseProgram(const char *text, programTree_t &tree) {
	std::vector<std::string> tokens;
	if (text == nullptr || !Tokenize(text, tokens)) {
		return false;
	}
	std::vector<int> open;
	// The loop alternates between expecting a term and expecting a comma or closing bracket.
	// "f(a,)" and "f()" fail since a bracket comes where a term is due, "a b" since a second name
	// comes where none is.
	bool expectTerm = true;
	for (size_t i = 0; i < tokens.size(); i++) {
		const std::string &t = tokens[i];
		int completed = -1;
		if (expectTerm) {
			if (IsPunctuation(t[0])) {
				return false;
			}
			const int node = static_cast<int>(tree.nodes.size());
			tree.nodes.push_back(programNode_t());
			tree.nodes.back().name = t;
			// One token of look-ahead tells a call from a leaf. The bracket is skipped here, and
			// the call stays on open until its own closing bracket, so its first argument is the
			// next term.
			if (i + 1 < tokens.size() && tokens[i + 1] == "(") {
				// This bound also limits the recursion of the evaluator, which goes one level
				// deeper for each nested call.
				if (static_cast<int>(open.size()) >= IMAGE_PROGRAM_MAX_DEPTH) {
					return false;
				}
				tree.nodes.back().call = true;
				open.push_back(node);
				i++;
				continue;
			}
			completed = node;
		} else if (t == ",") {
			if (open.empty()) {
				return false;
			}
			expectTerm = true;
			continue;
		} else if (t == ")") {
			if (open.empty()) {
				return false;
			}
			completed = open.back();
			open.pop_back();
		} else {
			return false;
		}
		// A finished term joins the call it is an argument of, or is the whole program.
		if (open.empty()) {
			if (tree.root >= 0) {
				return false;
			}
			tree.root = completed;
		} else {
			tree.nodes[open.back()].args.push_back(completed);
		}
		expectTerm = false;
	}
	return open.empty() && tree.root >= 0 && !expectTerm;
}

// One value of the evaluation: an image, or a constant colour of any size.
// The bytes of an RGBA image.
int64_t ProgramImageBytes(const uint8_t *pixels, int width, int height) {
	return pixels != nullptr ? static_cast<int64_t>(width) * height * 4 : 0;
}

// An intermediate image; live, when set, counts the bytes that every image of one evaluation holds.
struct programImage_t {
	uint8_t *pixels = nullptr;
	int width = 0;
	int height = 0;
	int constant = -1; // 0 black, 255 white, -1 an image
	int64_t *live = nullptr;
	programImage_t() = default;
	programImage_t(const programImage_t &) = delete;
	programImage_t &operator=(const programImage_t &) = delete;
	~programImage_t() { Take(nullptr, 0, 0); }
	// Adopts p and frees the old image. The count is adjusted first, while the old size can still
	// be read from the fields; constant is reset because the value is now an image.
	void Take(uint8_t *p, int w, int h) {
		if (live != nullptr) {
			*live += ProgramImageBytes(p, w, h) - ProgramImageBytes(pixels, width, height);
		}
		R_StaticFree(pixels);
		pixels = p;
		width = w;
		height = h;
		constant = -1;
	}
	// Hands the pixels to the caller and drops them from the count. Width and height stay, and
	// callers read them after the release.
	uint8_t *Release() {
		if (live != nullptr) {
			*live -= ProgramImageBytes(pixels, width, height);
		}
		uint8_t *p = pixels;
		pixels = nullptr;
		return p;
	}
	bool IsConstant() const { return constant >= 0; }
};

// Factors past this say nothing a texture can show, and would not survive the float arithmetic.
constexpr double MAX_FACTOR = 1.0e6;

// The whole token must be a number: "2x" fails because end stops at the x, and "inf" or "nan" fail
// the finite test.
bool ParseFactor(const std::string &text, double &value) {
	if (text.empty()) {
		return false;
	}
	errno = 0;
	char *end = nullptr;
	value = std::strtod(text.c_str(), &end);
	return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value) && std::fabs(value) <= MAX_FACTOR;
}

// Takes whole decimal numbers: "2.5", which ParseFactor accepts, stops at the point and is
// refused.
bool ParseCount(const std::string &text, long &value) {
	if (text.empty()) {
		return false;
	}
	errno = 0;
	char *end = nullptr;
	value = std::strtol(text.c_str(), &end, 10);
	return errno == 0 && end == text.c_str() + text.size();
}

// The intermediate images of one evaluation, all held at once, stay within a few of the largest
// images the loader accepts: nesting cannot multiply one large source without end.
constexpr int64_t IMAGE_PROGRAM_MAX_LIVE_BYTES = 4 * static_cast<int64_t>(IMAGE_MAX_BYTES);

// Walks a parsed program from one node down. Evaluate sends leaves to Source and calls to Call,
// which evaluates its image arguments through Evaluate again. Without pixels the same walk gathers
// just time stamps and usage. The tree and the text must outlive the evaluator, and images that
// point at live must not.
class kaProgramEvaluator {
public:
	kaProgramEvaluator(const programTree_t &t, bool wantPixels, const char *text)
	    : tree(t), pixels(wantPixels), program(text) {}

	bool Evaluate(int node, programImage_t &out);

	int64_t newest = 0;
	// Set by the outermost function that implies a usage; -1 when none does.
	int usage = -1;
	int64_t live = 0;
	// Tells Call that the warning is already out, so that it adds no second one for a failed Fit.
	bool overBudget = false;

private:
	// False, with the one warning of the evaluation, once more bytes would pass the budget.
	bool Afford(int64_t more, const char *where);

	bool Source(const programNode_t &node, programImage_t &out);
	bool Call(const programNode_t &node, programImage_t &out);
	// Makes a constant input a real image of the given size, or resamples an image to it.
	bool Fit(programImage_t &image, int width, int height);

	const programTree_t &tree;
	const bool pixels;
	const char *program;
};

bool kaProgramEvaluator::Afford(int64_t more, const char *where) {
	if (live + more <= IMAGE_PROGRAM_MAX_LIVE_BYTES) {
		return true;
	}
	common->Warning("image program: '%s' needs more than %lld bytes of images at once, at '%s'", program,
	                static_cast<long long>(IMAGE_PROGRAM_MAX_LIVE_BYTES), where);
	overBudget = true;
	return false;
}

bool kaProgramEvaluator::Evaluate(int node, programImage_t &out) {
	const programNode_t &n = tree.nodes[static_cast<size_t>(node)];
	return n.call ? Call(n, out) : Source(n, out);
}

bool kaProgramEvaluator::Source(const programNode_t &node, programImage_t &out) {
	int64_t stamp = -1;
	if (!pixels) {
		if (!R_FindImageFile(node.name.c_str(), nullptr, 0, &stamp)) {
			return false;
		}
	} else {
		uint8_t *p = nullptr;
		int w = 0;
		int h = 0;
		R_LoadImage(node.name.c_str(), &p, &w, &h, &stamp, false);
		if (p == nullptr) {
			return false;
		}
		out.live = &live;
		out.Take(p, w, h);
		// The size is known only after loading, so the budget is tested afterwards. Afford(0) then
		// fails and gives the warning, and the pixels are freed when out is destroyed.
		if (live > IMAGE_PROGRAM_MAX_LIVE_BYTES) {
			Afford(0, node.name.c_str());
			return false;
		}
	}
	if (stamp > newest) {
		newest = stamp;
	}
	return true;
}

bool kaProgramEvaluator::Fit(programImage_t &image, int width, int height) {
	if (!pixels) {
		return true;
	}
	image.live = &live;
	if (!image.IsConstant() && image.width == width && image.height == height) {
		return true;
	}
	const int64_t grows = static_cast<int64_t>(width) * height * 4;
	// A constant holds no pixels yet and needs the full size. A resampled image replaces the old
	// one, so the present bytes are subtracted: 512 by 512 to 1024 by 1024 adds 4194304 - 1048576
	// = 3145728.
	if (!Afford(image.IsConstant() ? grows : grows - ProgramImageBytes(image.pixels, image.width, image.height),
	            "a resampled input")) {
		return false;
	}
	if (image.IsConstant()) {
		const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
		uint8_t *p = static_cast<uint8_t *>(R_StaticAlloc(bytes));
		const uint8_t value = static_cast<uint8_t>(image.constant);
		for (size_t i = 0; i < bytes; i += 4) {
			p[i] = p[i + 1] = p[i + 2] = value;
			p[i + 3] = 255;
		}
		image.Take(p, width, height);
		return true;
	}
	if (image.width == width && image.height == height) {
		return true;
	}
	uint8_t *resampled = R_ResampleTexture(image.pixels, image.width, image.height, width, height);
	if (resampled == nullptr) {
		return false;
	}
	image.Take(resampled, width, height);
	return true;
}

inline uint8_t ClampByte(double v) {
	// Written so that a NaN gives 0 rather than reaching the conversion.
	if (!(v > 0.0)) {
		return 0;
	}
	return static_cast<uint8_t>(v >= 255.0 ? 255 : static_cast<int>(v));
}

// A unit vector's component as a byte, (c + 1) × 127.5 rounded.
inline uint8_t EncodeNormal(float c) {
	return ClampByte(std::floor((c + 1.0f) * 127.5f + 0.5f));
}

inline float DecodeNormal(uint8_t b) {
	return b / 255.0f * 2.0f - 1.0f;
}

void Normalize(float &x, float &y, float &z) {
	const float length = std::sqrt(x * x + y * y + z * z);
	// Opposite inputs can cancel out to a zero vector; it becomes the flat normal instead of a
	// division by zero.
	if (length <= 0.0f) {
		x = 0.0f;
		y = 0.0f;
		z = 1.0f;
		return;
	}
	x /= length;
	y /= length;
	z /= length;
}

// Turns brightness into slopes, and the normal leans away from the brighter neighbour: black on
// the left, white on the right, equal rows above and below and a scale of 1 give (-1, 0, 1),
// normalized and stored as 37, 128, 218. Neighbours wrap round the edges, so a tiling texture
// stays seamless.
void HeightMap(const programImage_t &in, float scale, uint8_t *out) {
	const int w = in.width;
	const int h = in.height;
	std::vector<float> height(static_cast<size_t>(w) * h);
	for (size_t i = 0; i < height.size(); i++) {
		const uint8_t *p = in.pixels + i * 4;
		height[i] = (p[0] + p[1] + p[2]) / (3.0f * 255.0f);
	}
	for (int y = 0; y < h; y++) {
		const int up = (y + h - 1) % h;
		const int down = (y + 1) % h;
		for (int x = 0; x < w; x++) {
			const int left = (x + w - 1) % w;
			const int right = (x + 1) % w;
			// Rows run down the picture while the normal's y points up it.
			float nx = (height[static_cast<size_t>(y) * w + left] - height[static_cast<size_t>(y) * w + right]) * scale;
			float ny = (height[static_cast<size_t>(down) * w + x] - height[static_cast<size_t>(up) * w + x]) * scale;
			float nz = 1.0f;
			Normalize(nx, ny, nz);
			uint8_t *o = out + (static_cast<size_t>(y) * w + x) * 4;
			o[0] = EncodeNormal(nx);
			o[1] = EncodeNormal(ny);
			o[2] = EncodeNormal(nz);
			o[3] = 255;
		}
	}
}

// Works in a fixed order: match the name, check the argument count, parse the numbers, evaluate
// the image arguments, fit them to one size, then compute. A wrong name, count or factor is thus
// reported before this call's inputs are loaded.
bool kaProgramEvaluator::Call(const programNode_t &node, programImage_t &out) {
	const char *f = node.name.c_str();
	const size_t argc = node.args.size();
	struct functionShape_t {
		const char *name;
		size_t images;    // leading image arguments
		size_t minNumbers; // numbers after them
		size_t maxNumbers;
	};
	// The fixed arrays below depend on this table: no more than three images for inputs and four
	// values for numbers. A new function that takes numbers also needs an entry in CollectSources.
	static const functionShape_t shapes[] = {
	    {"heightmap", 1, 1, 1}, {"addnormals", 2, 0, 0},  {"add", 2, 0, 0},      {"scale", 1, 1, 4},
	    {"invertColor", 1, 0, 0}, {"invertAlpha", 1, 0, 0}, {"makeIntensity", 1, 0, 0}, {"makeAlpha", 1, 0, 0},
	    {"downsize", 1, 1, 1},  {"packORM", 3, 0, 0},     {"packORMH", 2, 0, 0},
	};
	const functionShape_t *shape = nullptr;
	for (const functionShape_t &s : shapes) {
		if (kaStr::Icmp(f, s.name) == 0) {
			shape = &s;
		}
	}
	if (shape == nullptr) {
		common->Warning("image program: unknown function '%s'", f);
		return false;
	}
	if (argc < shape->images + shape->minNumbers || argc > shape->images + shape->maxNumbers) {
		common->Warning("image program: %s takes %zu to %zu arguments, not %zu", shape->name,
		                shape->images + shape->minNumbers, shape->images + shape->maxNumbers, argc);
		return false;
	}
	// Missing factors stay 1, so "scale(a, 0.5)" halves red and leaves the other three channels as
	// they are.
	double numbers[4] = {1.0, 1.0, 1.0, 1.0};
	for (size_t i = shape->images; i < argc; i++) {
		const programNode_t &arg = tree.nodes[static_cast<size_t>(node.args[i])];
		if (arg.call || !ParseFactor(arg.name, numbers[i - shape->images])) {
			common->Warning("image program: %s expects a number, not '%s'", shape->name, arg.name.c_str());
			return false;
		}
	}
	programImage_t inputs[3];
	for (programImage_t &input : inputs) {
		input.live = &live;
	}
	out.live = &live;
	for (size_t i = 0; i < shape->images; i++) {
		const programNode_t &arg = tree.nodes[static_cast<size_t>(node.args[i])];
		// The constants are known just as arguments; one that is the whole program goes to Source
		// and is looked up as an image name.
		if (!arg.call && kaStr::Icmp(arg.name.c_str(), "_white") == 0) {
			inputs[i].constant = 255;
		} else if (!arg.call && kaStr::Icmp(arg.name.c_str(), "_black") == 0) {
			inputs[i].constant = 0;
		} else if (!Evaluate(node.args[i], inputs[i])) {
			return false;
		}
	}
	const bool isOrm = kaStr::Icmp(f, "packORM") == 0;
	// Set after the inputs have been evaluated, so an outer function overrides an inner one:
	// makeAlpha(heightmap(a, 4)) ends as alpha, while scale(heightmap(a, 4), 1) keeps bump.
	if (kaStr::Icmp(f, "heightmap") == 0 || kaStr::Icmp(f, "addnormals") == 0) {
		usage = USAGE_BUMP;
	} else if (kaStr::Icmp(f, "makeIntensity") == 0) {
		usage = USAGE_INTENSITY;
	} else if (kaStr::Icmp(f, "makeAlpha") == 0) {
		usage = USAGE_ALPHA;
	}
	if (!pixels) {
		return true;
	}
	// The size: the first real input's, the largest one's for packORM, 1 by 1 when all are constant.
	int width = 0;
	int height = 0;
	for (size_t i = 0; i < shape->images; i++) {
		const programImage_t &in = inputs[i];
		if (in.IsConstant()) {
			continue;
		}
		// On equal areas the earlier input wins, since the test is strict: 1024 by 256 after 512
		// by 512 changes nothing.
		if (width == 0 || (isOrm && static_cast<int64_t>(in.width) * in.height > static_cast<int64_t>(width) * height)) {
			width = in.width;
			height = in.height;
		}
	}
	if (width == 0) {
		width = 1;
		height = 1;
	}
	for (size_t i = 0; i < shape->images; i++) {
		if (!Fit(inputs[i], width, height)) {
			if (!overBudget) {
				common->Warning("image program: %s cannot resample an input to %dx%d", shape->name, width, height);
			}
			return false;
		}
	}
	const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
	// Read after Fit, which may have replaced the buffers. b and c stay null for functions with
	// fewer images.
	uint8_t *a = inputs[0].pixels;
	uint8_t *b = inputs[1].pixels;
	uint8_t *c = inputs[2].pixels;
	if (kaStr::Icmp(f, "downsize") == 0) {
		long n = 0;
		if (!ParseCount(tree.nodes[static_cast<size_t>(node.args[1])].name, n) || n < 0) {
			common->Warning("image program: downsize expects a count of halvings, not '%s'",
			                tree.nodes[static_cast<size_t>(node.args[1])].name.c_str());
			return false;
		}
		// Stops at 1 by 1 however large n is. A side already at 1 stays there: 8 by 2 halved twice
		// gives 4 by 1, then 2 by 1.
		for (long i = 0; i < n && i < MAX_DOWNSIZE && (inputs[0].width > 1 || inputs[0].height > 1); i++) {
			const int w = inputs[0].width > 1 ? inputs[0].width / 2 : 1;
			const int h = inputs[0].height > 1 ? inputs[0].height / 2 : 1;
			inputs[0].Take(R_MipMap(inputs[0].pixels, inputs[0].width, inputs[0].height), w, h);
		}
		// Works in whichever order the arguments are evaluated, because Release leaves width and
		// height alone.
		out.Take(inputs[0].Release(), inputs[0].width, inputs[0].height);
		return true;
	}
	if (!Afford(static_cast<int64_t>(count) * 4, shape->name)) {
		return false;
	}
	uint8_t *result = static_cast<uint8_t *>(R_StaticAlloc(count * 4));
	if (kaStr::Icmp(f, "heightmap") == 0) {
		HeightMap(inputs[0], static_cast<float>(numbers[0]), result);
	} else if (kaStr::Icmp(f, "addnormals") == 0) {
		// Slopes in x and y add up while z multiplies, so adding a flat normal, close to (0, 0,
		// 1), leaves the other nearly as it was.
		for (size_t i = 0; i < count * 4; i += 4) {
			float x = DecodeNormal(a[i]) + DecodeNormal(b[i]);
			float y = DecodeNormal(a[i + 1]) + DecodeNormal(b[i + 1]);
			float z = DecodeNormal(a[i + 2]) * DecodeNormal(b[i + 2]);
			Normalize(x, y, z);
			result[i] = EncodeNormal(x);
			result[i + 1] = EncodeNormal(y);
			result[i + 2] = EncodeNormal(z);
			result[i + 3] = 255;
		}
	} else if (kaStr::Icmp(f, "add") == 0) {
		for (size_t i = 0; i < count * 4; i++) {
			const int sum = a[i] + b[i];
			result[i] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
		}
	} else if (kaStr::Icmp(f, "scale") == 0) {
		for (size_t i = 0; i < count * 4; i++) {
			// i & 3 is the channel, which picks its own factor. 100 times 1.5 gives 150, 200 times
			// 1.5 is held at 255, and a negative product gives 0.
			result[i] = ClampByte(std::floor(a[i] * numbers[i & 3]));
		}
	} else if (kaStr::Icmp(f, "invertColor") == 0) {
		for (size_t i = 0; i < count * 4; i += 4) {
			result[i] = static_cast<uint8_t>(255 - a[i]);
			result[i + 1] = static_cast<uint8_t>(255 - a[i + 1]);
			result[i + 2] = static_cast<uint8_t>(255 - a[i + 2]);
			result[i + 3] = a[i + 3];
		}
	} else if (kaStr::Icmp(f, "invertAlpha") == 0) {
		for (size_t i = 0; i < count * 4; i += 4) {
			std::memcpy(result + i, a + i, 3);
			result[i + 3] = static_cast<uint8_t>(255 - a[i + 3]);
		}
	} else if (kaStr::Icmp(f, "makeIntensity") == 0) {
		for (size_t i = 0; i < count * 4; i += 4) {
			result[i] = result[i + 1] = result[i + 2] = result[i + 3] = a[i];
		}
	} else if (kaStr::Icmp(f, "makeAlpha") == 0) {
		for (size_t i = 0; i < count * 4; i += 4) {
			result[i] = result[i + 1] = result[i + 2] = 255;
			result[i + 3] = static_cast<uint8_t>((a[i] + a[i + 1] + a[i + 2]) / 3);
		}
	} else if (isOrm) {
		// Each channel takes the red of its own input, so _white or _black sets a channel to 255
		// or 0.
		for (size_t i = 0; i < count * 4; i += 4) {
			result[i] = a[i];
			result[i + 1] = b[i];
			result[i + 2] = c[i];
			result[i + 3] = 255;
		}
	} else { // packORMH
		for (size_t i = 0; i < count * 4; i += 4) {
			std::memcpy(result + i, a + i, 3);
			result[i + 3] = b[i];
		}
	}
	out.Take(result, width, height);
	return true;
}

std::string Lowered(const std::string &text) {
	std::string out = text;
	for (char &c : out) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return out;
}

// Collects the leaves of a parsed program (file names, not the constants or numbers).
void CollectSources(const programTree_t &tree, std::vector<std::string> &sources) {
	std::vector<int> pending = {tree.root};
	while (!pending.empty()) {
		const programNode_t &n = tree.nodes[static_cast<size_t>(pending.back())];
		pending.pop_back();
		if (!n.call) {
			if (kaStr::Icmp(n.name.c_str(), "_white") != 0 && kaStr::Icmp(n.name.c_str(), "_black") != 0) {
				sources.push_back(n.name);
			}
			continue;
		}
		// Only image arguments name files; numbers are skipped by their functions' shapes.
		size_t images = n.args.size();
		if (kaStr::Icmp(n.name.c_str(), "heightmap") == 0 || kaStr::Icmp(n.name.c_str(), "scale") == 0 ||
		    kaStr::Icmp(n.name.c_str(), "downsize") == 0) {
			// Index 0 exists, because the parser refuses a call with no arguments. Function names
			// and argument counts are not checked in this walk.
			images = 1;
		}
		// Pushing the arguments from last to first makes the names come off the stack from left to
		// right.
		for (size_t i = images; i-- > 0;) {
			pending.push_back(n.args[i]);
		}
	}
}

} // namespace

bool R_LoadImageProgram(const char *program, uint8_t **pixelsOut, int *widthOut, int *heightOut, int64_t *timeOut,
                        int *usageInOut) {
	// The outputs are cleared before anything can fail, so a false return leaves null pixels and
	// zeros.
	if (timeOut != nullptr) {
		*timeOut = 0;
	}
	if (pixelsOut != nullptr) {
		*pixelsOut = nullptr;
	}
	if (widthOut != nullptr) {
		*widthOut = 0;
	}
	if (heightOut != nullptr) {
		*heightOut = 0;
	}
	programTree_t tree;
	if (!ParseProgram(program, tree)) {
		if (program != nullptr && program[0] != '\0') {
			common->Warning("image program: cannot parse '%s'", program);
		}
		return false;
	}
	// Declared before result so that it is destroyed after it: the destructor of result still
	// updates the evaluator's live count.
	kaProgramEvaluator evaluator(tree, pixelsOut != nullptr, program);
	programImage_t result;
	const bool ok = evaluator.Evaluate(tree.root, result);
	// Written even when the evaluation failed, and left as the caller set it when no function
	// implied a usage.
	if (evaluator.usage >= 0 && usageInOut != nullptr) {
		*usageInOut = evaluator.usage;
	}
	if (!ok) {
		return false;
	}
	if (timeOut != nullptr) {
		*timeOut = evaluator.newest;
	}
	// Ownership passes to the caller. Sizes are reported just with pixels; a query for the time
	// stamp leaves them 0.
	if (pixelsOut != nullptr) {
		*pixelsOut = result.Release();
		if (widthOut != nullptr) {
			*widthOut = result.width;
		}
		if (heightOut != nullptr) {
			*heightOut = result.height;
		}
	}
	return true;
}

int R_DescribeLooseImageSources(const char *program, kaStr &listOut) {
	listOut.Empty();
	programTree_t tree;
	if (fileSystem == nullptr || !ParseProgram(program, tree)) {
		return 0;
	}
	std::vector<std::string> sources;
	CollectSources(tree, sources);
	// Names are looked up once each, however often a program repeats them.
	std::set<std::string> asked;
	std::set<std::string> listed;
	for (const std::string &source : sources) {
		if (!asked.insert(Lowered(source)).second) {
			continue;
		}
		char path[1024];
		// A file inside a pak is dropped before it can enter listed, so it is neither named nor
		// counted. Two names that resolve to one path are listed once, compared without regard to
		// case.
		if (!R_FindImageFile(source.c_str(), path, sizeof(path), nullptr) || fileSystem->FileIsInPAK(path) ||
		    !listed.insert(Lowered(path)).second) {
			continue;
		}
		if (listed.size() > 1) {
			listOut += ",";
		}
		listOut += path;
	}
	return static_cast<int>(listed.size());
}
