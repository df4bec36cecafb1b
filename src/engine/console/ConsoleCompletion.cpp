// The console's completion popup: the names that can complete the word under the cursor, listed live
// above the input line, chosen with Tab, Enter, the arrows or the mouse.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/console/EditField.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/strings/Str.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Lexer.h"
#include "renderer/system/RenderSystem.h"

namespace {

// The console's line holds one byte less than the edit field; a chosen completion may fill the field.
const int MAX_LINE = 255;

// The lexer runs on half-typed text, where an unfinished quote or odd character is ordinary, so
// its errors and warnings are silenced. The path and IP address flags keep such an argument in one
// token, so that it is replaced as a whole.
const int COMPLETION_LEXER_FLAGS = LEXER_NO_ERRORS | LEXER_NO_WARNINGS | LEXER_NO_STRING_CONCAT |
                                   LEXER_NO_STRING_ESCAPES | LEXER_PATH_NAMES | LEXER_IP_ADDRESSES;

// Folds A to Z only, without the C locale; bytes above 127 pass unchanged. Hashing, equality and
// ordering in the popup all go through this function, so they agree on which names are the same.
inline unsigned char AsciiLower(unsigned char c) {
	return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

inline bool IsAsciiAlnum(unsigned char c) {
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EqualsNoCase(const char *a, const char *b) {
	for (;; a++, b++) {
		const unsigned char ca = AsciiLower(static_cast<unsigned char>(*a));
		if (ca != AsciiLower(static_cast<unsigned char>(*b))) {
			return false;
		}
		// Both bytes are equal here, so a terminator in one text is a terminator in both. A text
		// that ends early has already failed the comparison above.
		if (ca == '\0') {
			return true;
		}
	}
}

// Equal over n bytes without ASCII case; both texts must hold at least n bytes.
bool EqualsNoCaseN(const char *a, const char *b, int n) {
	for (int i = 0; i < n; i++) {
		if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i]))) {
			return false;
		}
	}
	return true;
}

// A word starts at position 0 or after any byte that is not an ASCII letter or digit. In "cg_fov"
// positions 0 and 3 are word starts, since '_' counts as a separator, while 'g' at 1 is not.
inline bool IsWordStart(const char *text, int position) {
	return position == 0 || !IsAsciiAlnum(static_cast<unsigned char>(text[position - 1]));
}

// Copies at most n bytes of text (and at most size - 1) into out, terminated.
void CopyRange(char *out, int size, const char *text, int n) {
	if (n > size - 1) {
		n = size - 1;
	}
	// A range whose end lies before its start arrives as a negative n and becomes an empty text.
	// Without this the cast to size_t below would turn it into a huge copy.
	if (n < 0) {
		n = 0;
	}
	std::memcpy(out, text, static_cast<size_t>(n));
	out[n] = '\0';
}

// Case is folded before mixing, so two names that EqualsNoCase treats as equal begin probing at
// the same slot. CollectCompletionMatch needs this to find duplicates that differ in case.
uint32_t CompletionHash(const char *text) {
	uint32_t h = 0x811C9DC5u;
	for (const char *p = text; *p != '\0'; p++) {
		h = (h ^ AsciiLower(static_cast<unsigned char>(*p))) * 0x01000193u;
	}
	return h;
}

// A number: an optional sign, then a digit, or a '.' and a digit.
bool LooksNumeric(const char *text) {
	if (*text == '+' || *text == '-') {
		text++;
	}
	if (*text >= '0' && *text <= '9') {
		return true;
	}
	return text[0] == '.' && text[1] >= '0' && text[1] <= '9';
}

// Keeps the colour and replaces its alpha outright; the alpha in c is ignored.
kaVec4 WithAlpha(const kaVec4 &c, float alpha) {
	return kaVec4(c.x, c.y, c.z, alpha);
}

// The colour moved `amount` of the way to white.
kaVec4 TowardsWhite(const kaVec4 &c, float amount, float alpha) {
	return kaVec4(c.x + (1.0f - c.x) * amount, c.y + (1.0f - c.y) * amount, c.z + (1.0f - c.z) * amount, alpha);
}

} // namespace

/*
==============================================================
	Free functions
==============================================================
*/

bool Con_ExtractCompletionCandidateToken(const char *text, int index, char *out, int size) {
	// Takes the argument at index from a candidate's text, which may be a whole command line or a
	// bare name. On failure out holds an empty string whenever it has room for one, and the result
	// is false, which the collecting callbacks treat as a candidate to skip.
	if (out == nullptr || size <= 0) {
		return false;
	}
	out[0] = '\0';
	if (text == nullptr || text[0] == '\0' || size < 2) {
		return false;
	}
	// Most candidates are plain names: the tokenizer would give back the whole text as argument 0.
	const unsigned char lead = static_cast<unsigned char>(text[0]);
	if ((lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || lead == '_') {
		int n = 1;
		// The scan stops at COMPLETION_TEXT_SIZE. If the whole text is letters, digits and '_', it
		// is a single token whatever index asks for, the same answer the fallback for a lone
		// argument gives further down.
		while (n < kaConsoleLocal::COMPLETION_TEXT_SIZE &&
		       (IsAsciiAlnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) {
			n++;
		}
		if (text[n] == '\0') {
			CopyRange(out, size, text, n);
			return true;
		}
	}
	kaCmdArgs args;
	args.TokenizeString(text, false);
	const char *token = nullptr;
	// A candidate that is a single token is accepted even when index points past it, so a list of
	// bare values can complete the second or a later argument. With several tokens an index out of
	// range yields nothing.
	if (index >= 0 && index < args.Argc()) {
		token = args.Argv(index);
	} else if (args.Argc() == 1) {
		index = 0;
		token = args.Argv(0);
	}
	if (token == nullptr) {
		return false;
	}
	// The leading slash of a command is not part of its name: "/map" gives "map". A lone slash is
	// kept as it is, and slashes in later arguments stay because they may belong to a path.
	if (index == 0 && (token[0] == '/' || token[0] == '\\') && token[1] != '\0') {
		token++;
	}
	if (token[0] == '\0') {
		return false;
	}
	kaStr::Copynz(out, token, size);
	return true;
}

// A plain function that fits the query's callback type; context must be the console passed along
// with it.
bool Con_CollectCompletionMatchCallback(const char *text, void *context) {
	return static_cast<kaConsoleLocal *>(context)->CollectCompletionMatch(text);
}

// Orders by folded byte value, negative when a comes first. '_' sorts before the letters, so "a_b"
// precedes "aB". Zero means equal apart from case, and a prefix precedes the longer name because
// its terminator is the smaller byte.
int Con_CompareCompletionStrings(const char *a, const char *b) {
	for (;; a++, b++) {
		const int ca = AsciiLower(static_cast<unsigned char>(*a));
		const int cb = AsciiLower(static_cast<unsigned char>(*b));
		if (ca != cb || ca == '\0') {
			return ca - cb;
		}
	}
}

// Lower is better in each field. The kind of match decides first, then its metric, then the
// shorter name, then the earlier position, and finally the name itself. The metric means something
// different for each family of kinds, which works because two metrics are compared only when the
// kinds are equal.
int Con_CompareFuzzyCompletionMatches(const kaConsoleLocal::completionFuzzyMatch_t &a,
                                      const kaConsoleLocal::completionFuzzyMatch_t &b) {
	if (a.matchKind != b.matchKind) {
		return a.matchKind < b.matchKind ? -1 : 1;
	}
	if (a.matchMetric != b.matchMetric) {
		return a.matchMetric < b.matchMetric ? -1 : 1;
	}
	if (a.matchLength != b.matchLength) {
		return a.matchLength < b.matchLength ? -1 : 1;
	}
	if (a.matchPosition != b.matchPosition) {
		return a.matchPosition < b.matchPosition ? -1 : 1;
	}
	return Con_CompareCompletionStrings(a.name, b.name);
}

// Finds the slice of name closest to word, counting insertions, deletions, substitutions and swaps
// of neighbouring letters. Returns the distance and sets bestStart, or returns -1 when nothing is
// near enough. The comparison is exact on bytes, so the caller folds both texts first. For "gmae"
// against "game" the swap costs 1, giving distance 1 at start 0.
int Con_FuzzyEditDistanceStage(const char *word, int q, const char *name, int m, int &bestStart,
                               void (*accepted)(int start, int length, int distance, void *context),
                               void *acceptedContext) {
	bestStart = -1;
	if (q < 3 || m < 1) {
		return -1;
	}
	// The tolerance grows with the word: 1 for three letters, 2 for four to six, 3 beyond that. It
	// also limits the slice lengths worth trying, since each missing or extra byte costs one edit:
	// a word of 5 letters is compared with slices of 3 to 7 bytes.
	const int threshold = q == 3 ? 1 : (q <= 6 ? 2 : 3);
	const int minLength = std::max(1, q - threshold);
	if (q >= kaConsoleLocal::COMPLETION_TEXT_SIZE || m >= kaConsoleLocal::COMPLETION_TEXT_SIZE) {
		return -1;
	}

	// Rows run over the word, columns over the slice's bytes: one table per start gives the
	// distance to every slice length from that start in its last row.
	int rows[3][kaConsoleLocal::COMPLETION_TEXT_SIZE + 4];
	int best = -1;
	for (int s = 0; s < m; s++) {
		const int maxLength = std::min(m - s, q + threshold);
		// The room left in the name shrinks with each start, so once one start is too short the
		// later ones are as well.
		if (maxLength < minLength) {
			break;
		}
		const bool wordStart = IsWordStart(name, s);
		// Anything above the bound cannot be taken. A slice tying the best is taken only at a word
		// start where the best is not, so only then does the best itself need an exact answer.
		int bound = threshold;
		if (best >= 0) {
			bound = (wordStart && !IsWordStart(name, bestStart)) ? best : best - 1;
		}
		// A distance of 0 at an equally good kind of start cannot be improved, so the bound falls
		// to -1 and the table is skipped.
		if (bound < 0) {
			continue;
		}
		const char *slice = name + s;
		int *previous2 = rows[0];
		int *previous = rows[1];
		int *current = rows[2];
		// Row 0 is the cost of building each slice prefix from an empty word: j insertions.
		// previous2 is left unset, which is fine because it is read only from the second row on,
		// when the rows have been rotated.
		for (int j = 0; j <= maxLength; j++) {
			previous[j] = j;
		}
		bool beyond = false;
		for (int i = 1; i <= q; i++) {
			current[0] = i;
			int rowMin = i;
			const char wc = word[i - 1];
			for (int j = 1; j <= maxLength; j++) {
				const char sc = slice[j - 1];
				int d = previous[j - 1] + (wc == sc ? 0 : 1);
				d = std::min(d, previous[j] + 1);
				d = std::min(d, current[j - 1] + 1);
				// The last two letters are the same pair in the opposite order, so they count as
				// one swap on top of the state two rows and two columns back. That is why three
				// rows are kept rather than two.
				if (i > 1 && j > 1 && wc == slice[j - 2] && word[i - 2] == sc) {
					d = std::min(d, previous2[j - 2] + 1);
				}
				current[j] = d;
				rowMin = std::min(rowMin, d);
			}
			// A row's smallest entry never shrinks further down the table.
			if (rowMin > bound) {
				beyond = true;
				break;
			}
			// The three rows rotate by pointer; the oldest becomes the scratch space of the next
			// pass. After the last pass previous therefore holds the finished row, which the
			// length scan below reads.
			int *spare = previous2;
			previous2 = previous;
			previous = current;
			current = spare;
		}
		if (beyond) {
			continue;
		}
		// Shorter slices are tried first and a tie does not replace one from the same start, so
		// accepted hears of each improvement as it is found, and the last call describes the
		// result.
		for (int length = minLength; length <= maxLength; length++) {
			const int d = previous[length];
			if (d > threshold || std::abs(q - length) > threshold) {
				continue;
			}
			bool take = false;
			if (best < 0 || d < best) {
				take = true;
			} else if (d == best && wordStart && !IsWordStart(name, bestStart)) {
				take = true;
			}
			if (take) {
				best = d;
				bestStart = s;
				if (accepted != nullptr) {
					accepted(s, length, d, acceptedContext);
				}
			}
		}
	}
	return best;
}

// Builds one mask per byte value, with a bit set at each place the letter occurs in the word. The
// word must already be folded, as the names scanned with the masks are. For "abc", 'c' gets bit 0,
// 'b' bit 1 and 'a' bit 2.
void Con_BuildFuzzyWordMasks(const char *word, int q, uint64_t wordMasks[256]) {
	std::memset(wordMasks, 0, 256 * sizeof(uint64_t));
	// The word is matched backwards: bit i stands for its letter q - 1 - i.
	for (int i = 0; i < q && i < 64; i++) {
		wordMasks[static_cast<unsigned char>(word[q - 1 - i])] |= uint64_t(1) << i;
	}
}

// Gives the same distance and start as Con_FuzzyEditDistanceStage, but in one pass over the name
// instead of a table per start. A column of that table is packed into one 64-bit word, which
// limits q to 64; longer words take the table version. wordMasks must have been built from the
// same word with the same q.
int Con_FuzzyEditDistanceBest(const uint64_t wordMasks[256], int q, const char *name, int m, int &bestStart) {
	bestStart = -1;
	if (q < 3 || q > 64 || m < 1 || m >= kaConsoleLocal::COMPLETION_TEXT_SIZE) {
		return -1;
	}
	const int threshold = q == 3 ? 1 : (q <= 6 ? 2 : 3);
	// Approximate matching of the reversed word over the reversed name (Myers' bit-vector scan with
	// Hyyro's adjacent-swap term): after the name's last j letters the score is the least distance
	// from the word to any slice starting at m - j. Slices shorter or longer than the stage's lengths
	// are always further than the threshold, so nothing within it is lost or gained.
	const uint64_t top = uint64_t(1) << (q - 1);
	// The bits of vp and vn mark where the distance rises or falls by one from one word letter to
	// the next. All ones in vp describes the column before any name letter is read, where matching
	// i letters costs i, and so the score begins at q.
	uint64_t vp = ~uint64_t(0);
	uint64_t vn = 0;
	uint64_t d0 = 0;
	uint64_t previousEq = 0;
	int score = q;
	int startDistance[kaConsoleLocal::COMPLETION_TEXT_SIZE];
	for (int j = m - 1; j >= 0; j--) {
		const uint64_t eq = wordMasks[static_cast<unsigned char>(name[j])];
		// Finds letters that match as an adjacent swap: the current name letter fits the word one
		// place earlier, the previous name letter fits here, and the position was not already
		// matched diagonally. It needs d0 and previousEq from the preceding step, so both are
		// carried over.
		const uint64_t swap = (((~d0) & eq) << 1) & previousEq;
		d0 = swap | (((eq & vp) + vp) ^ vp) | eq | vn;
		const uint64_t hp = vn | ~(d0 | vp);
		const uint64_t hn = vp & d0;
		// The top bit stands for the complete word, so its horizontal change is the change of the
		// score. hp and hn cannot both hold that bit, and the score moves by at most one for each
		// name letter.
		if ((hp & top) != 0) {
			score++;
		} else if ((hn & top) != 0) {
			score--;
		}
		// The shift brings a zero into the lowest bit, which leaves the cost of an empty word at 0
		// in every column. This lets a match stop anywhere in the name; setting that bit instead
		// would charge for the letters after the slice.
		const uint64_t hpShift = hp << 1;
		const uint64_t hnShift = hn << 1;
		vp = hnShift | ~(d0 | hpShift);
		vn = hpShift & d0;
		previousEq = eq;
		startDistance[j] = score;
	}
	int best = -1;
	// Starts are visited from the front although the scan ran from the back, so among equal
	// distances the earliest start wins, unless a later one is the first at a word start. This is
	// the tie rule of the table version, and the two must stay alike.
	for (int s = 0; s < m; s++) {
		const int d = startDistance[s];
		if (d > threshold) {
			continue;
		}
		if (best < 0 || d < best || (d == best && IsWordStart(name, s) && !IsWordStart(name, bestStart))) {
			best = d;
			bestStart = s;
		}
	}
	return best;
}

// The record that orders last, the first of several that tie.
static void FindWorstFuzzyMatch(kaConsoleLocal::completionFuzzyList_t &list) {
	int worst = 0;
	for (int i = 1; i < list.count; i++) {
		if (Con_CompareFuzzyCompletionMatches(list.matches[i], list.matches[worst]) > 0) {
			worst = i;
		}
	}
	// The list is kept unsorted while it fills. This index lets the callback reject a poor record
	// with one comparison, and has to be recomputed after each change to the list.
	list.worst = worst;
}

// Rates one candidate against the typed word and keeps it if it is among the best. Three tests run
// from strict to loose, and the first that succeeds sets the record: substring gives kind 0 or 1,
// letters in order 2 or 3, edit distance 4 or 5. The even kind means the match begins at a word
// start. It returns true on all paths, because a later candidate may still be better than those
// held.
bool Con_CollectFuzzyCompletionMatchCallback(const char *text, void *context) {
	kaConsoleLocal::completionFuzzyList_t &list = *static_cast<kaConsoleLocal::completionFuzzyList_t *>(context);
	char token[kaConsoleLocal::COMPLETION_TEXT_SIZE];
	if (!Con_ExtractCompletionCandidateToken(text, list.tokenIndex, token, sizeof(token))) {
		return true;
	}
	const char *query = list.query;
	const int q = static_cast<int>(std::strlen(query));
	const int m = static_cast<int>(std::strlen(token));
	if (q == 0 || m == 0) {
		return true;
	}
	char w[kaConsoleLocal::COMPLETION_TEXT_SIZE];
	char n[kaConsoleLocal::COMPLETION_TEXT_SIZE];
	// Both loops run through the terminator, so w and n are complete strings. The match uses these
	// folded copies, while the record keeps the token's own spelling for display and insertion.
	for (int i = 0; i <= q; i++) {
		w[i] = static_cast<char>(AsciiLower(static_cast<unsigned char>(query[i])));
	}
	for (int i = 0; i <= m; i++) {
		n[i] = static_cast<char>(AsciiLower(static_cast<unsigned char>(token[i])));
	}

	kaConsoleLocal::completionFuzzyMatch_t record;
	std::memcpy(record.name, token, static_cast<size_t>(m) + 1);
	record.matchLength = m;
	bool matched = false;

	// Substring: the first occurrence, or the first at a word start.
	if (q >= 2 && q <= m) {
		int kept = -1;
		// For "fov" in "cg_fov" the match at 3 follows '_', so the record gets kind 0 and metric
		// 3. An occurrence inside a word is held provisionally while the search goes on for one at
		// a word start, and the loop ends when such a one is found.
		for (int p = 0; p + q <= m; p++) {
			if (std::memcmp(n + p, w, static_cast<size_t>(q)) != 0) {
				continue;
			}
			if (kept < 0 || (IsWordStart(n, p) && !IsWordStart(n, kept))) {
				kept = p;
			}
			if (p == 0 || IsWordStart(n, kept)) {
				break;
			}
		}
		if (kept >= 0) {
			record.matchKind = IsWordStart(n, kept) ? 0 : 1;
			record.matchMetric = kept;
			record.matchPosition = kept;
			matched = true;
		}
	}

	// Subsequence: the word's letters in order, each at its first chance.
	if (!matched && q >= 2) {
		int found = 0;
		int first = -1;
		int last = -1;
		int gaps = 0;
		// The metric counts the letters skipped between matched ones. "gsp" in "g_speed" matches
		// at 0, 2 and 3 and skips one letter, giving kind 2 and metric 1. Letters before the first
		// match do not count; they show up in matchPosition.
		for (int i = 0; i < m && found < q; i++) {
			if (n[i] == w[found]) {
				if (found == 0) {
					first = i;
				} else {
					gaps += i - last - 1;
				}
				last = i;
				found++;
			}
		}
		if (found == q) {
			record.matchKind = IsWordStart(n, first) ? 2 : 3;
			record.matchMetric = gaps;
			record.matchPosition = first;
			matched = true;
		}
	}

	// Runs for words of three letters or more, the least the distance functions accept. This is
	// the most expensive test, left for names that failed both others.
	if (!matched && q >= 3) {
		int bestStart = -1;
		int distance = -1;
		if (q <= 64) {
			// The masks depend on the query alone, so they are built for the first name that gets
			// this far and reused for the rest. Whoever changes list.query must clear
			// wordMasksReady.
			if (!list.wordMasksReady) {
				Con_BuildFuzzyWordMasks(w, q, list.wordMasks);
				list.wordMasksReady = true;
			}
			distance = Con_FuzzyEditDistanceBest(list.wordMasks, q, n, m, bestStart);
		} else {
			distance = Con_FuzzyEditDistanceStage(w, q, n, m, bestStart);
		}
		if (distance >= 0) {
			record.matchKind = IsWordStart(n, bestStart) ? 4 : 5;
			record.matchMetric = distance;
			record.matchPosition = bestStart;
			matched = true;
		}
	}
	if (!matched) {
		return true;
	}

	// With the list full, a record ordering after its last one changes nothing: it could replace
	// neither that one nor a record of the same name, which orders before it too.
	const int full = kaConsoleLocal::MAX_FUZZY_COMPLETION_MATCHES;
	if (list.count == full && Con_CompareFuzzyCompletionMatches(record, list.matches[list.worst]) >= 0) {
		return true;
	}
	// A name may be reported more than once, possibly in different case. It keeps a single record,
	// the better of the two, so a duplicate does not push another name out of a full list.
	for (int i = 0; i < list.count; i++) {
		if (EqualsNoCase(list.matches[i].name, record.name)) {
			if (Con_CompareFuzzyCompletionMatches(record, list.matches[i]) < 0) {
				list.matches[i] = record;
				FindWorstFuzzyMatch(list);
			}
			return true;
		}
	}
	if (list.count < full) {
		list.matches[list.count++] = record;
	} else {
		list.matches[list.worst] = record;
	}
	FindWorstFuzzyMatch(list);
	return true;
}

/*
==============================================================
	State
==============================================================
*/

void kaConsoleLocal::InvalidateCompletionState() {
	// Dropping the candidates also drops the selection, so the next refresh has no earlier choice
	// to restore. Clearing stateCurrent is what makes that refresh query again even if text and
	// cursor are unchanged.
	candidateCount = 0;
	selectedCandidate = 0;
	candidateChosen = false;
	candidateScroll = 0;
	segmentStart = 0;
	segmentEnd = 0;
	candidateTokenIndex = 0;
	replaceStart = 0;
	replaceLength = 0;
	snapshotCursor = 0;
	snapshotText[0] = '\0';
	popupWidthChars = 0;
	appendSpace = false;
	prependSlash = false;
	popupVisible = false;
	stateCurrent = false;
	fuzzyQuery[0] = '\0';
	popupScrollbarHover = 0.0f;
	popupScrollbarGrabOffset = 0.0f;
	popupScrollbarDragging = false;
}

// Hides the popup without losing its candidates. Marking the state current for the present text
// and cursor makes RefreshCompletionState return early, so drawing the next frame does not bring
// the popup back. The snapshot has to be taken after any change to the input line.
void kaConsoleLocal::DismissCompletionPopup() {
	popupVisible = false;
	stateCurrent = true;
	candidateScroll = 0;
	popupScrollbarDragging = false;
	snapshotCursor = inputField.GetCursor();
	kaStr::Copynz(snapshotText, inputField.GetBuffer(), sizeof(snapshotText));
}

// A test of the stored state that does not refresh it. The answer can belong to the text before
// the last edit, so callers that act on the candidates refresh first and ask again.
bool kaConsoleLocal::HasActiveCompletionPopup() const {
	return con_completionPopup.GetBool() && popupVisible && logFocus == 0 && !dragActive && candidateCount > 0;
}

int kaConsoleLocal::GetCompletionVisibleCount() const {
	return std::min(candidateCount, static_cast<int>(COMPLETION_VISIBLE_ROWS));
}

// Keeps the scroll within the list, and on request moves it just far enough to show the selection.
// With 5 rows visible and candidate 7 selected at scroll 0, the scroll becomes 3, which puts it on
// the last row. Dragging the scrollbar passes false, or the selection would pull the list back.
void kaConsoleLocal::ClampCompletionScroll(bool keepSelectionVisible) {
	const int visible = GetCompletionVisibleCount();
	const int maxScroll = std::max(0, candidateCount - visible);
	candidateScroll = std::clamp(candidateScroll, 0, maxScroll);
	if (keepSelectionVisible && candidateCount > 0) {
		selectedCandidate = std::clamp(selectedCandidate, 0, candidateCount - 1);
		if (selectedCandidate < candidateScroll) {
			candidateScroll = selectedCandidate;
		} else if (selectedCandidate >= candidateScroll + visible) {
			candidateScroll = selectedCandidate - visible + 1;
		}
	}
}

// Moves one step whatever the size of delta and wraps around at both ends; only the sign is used.
void kaConsoleLocal::MoveCompletionSelection(int delta) {
	if (candidateCount <= 0 || delta == 0) {
		return;
	}
	if (delta < 0) {
		selectedCandidate = selectedCandidate <= 0 ? candidateCount - 1 : selectedCandidate - 1;
	} else {
		selectedCandidate = selectedCandidate >= candidateCount - 1 ? 0 : selectedCandidate + 1;
	}
	ClampCompletionScroll(true);
}

bool kaConsoleLocal::ExtractCompletionCandidateToken(const char *text, char *out, int size) const {
	return Con_ExtractCompletionCandidateToken(text, candidateTokenIndex, out, size);
}

// Adds one candidate unless the list already has it in any case. Returns false when a new name
// finds the list full; duplicates and unusable texts return true.
bool kaConsoleLocal::CollectCompletionMatch(const char *text) {
	char token[COMPLETION_TEXT_SIZE];
	if (!ExtractCompletionCandidateToken(text, token, sizeof(token))) {
		return true;
	}
	// An open-addressing table: a slot holds the candidate's index plus one, and 0 marks it free.
	// Probing ends at a free slot, so COMPLETION_HASH_SIZE must stay larger than
	// MAX_COMPLETION_CANDIDATES.
	int slot = static_cast<int>(CompletionHash(token) % COMPLETION_HASH_SIZE);
	while (candidateHash[slot] != 0) {
		if (EqualsNoCase(candidates[candidateHash[slot] - 1], token)) {
			return true;
		}
		slot = (slot + 1) % COMPLETION_HASH_SIZE;
	}
	if (candidateCount >= MAX_COMPLETION_CANDIDATES) {
		return false;
	}
	std::memcpy(candidates[candidateCount], token, std::strlen(token) + 1);
	candidateCount++;
	candidateHash[slot] = candidateCount;
	return true;
}

void kaConsoleLocal::SortCompletionMatches() {
	if (candidateCount < 2) {
		return;
	}
	// Sort indexes, then move each row once: rows are 256 bytes and a refresh runs per keystroke.
	short order[MAX_COMPLETION_CANDIDATES];
	for (int i = 0; i < candidateCount; i++) {
		order[i] = static_cast<short>(i);
	}
	// After the sort order[i] names the row that belongs at place i. The rows stay put until then,
	// since the comparison reads them through these indexes.
	std::sort(order, order + candidateCount,
	          [this](short a, short b) { return Con_CompareCompletionStrings(candidates[a], candidates[b]) < 0; });
	bool placed[MAX_COMPLETION_CANDIDATES] = {};
	char held[COMPLETION_TEXT_SIZE];
	for (int start = 0; start < candidateCount; start++) {
		if (placed[start] || order[start] == start) {
			placed[start] = true;
			continue;
		}
		// Follows one cycle of the permutation with a single spare row. Rows C, A, B give the
		// order 1, 2, 0: C is held, A moves to 0, B to 1, and C goes into 2, where the cycle
		// closes. placed keeps a finished cycle from being walked again.
		std::memcpy(held, candidates[start], sizeof(held));
		int to = start;
		for (;;) {
			const int from = order[to];
			placed[to] = true;
			if (from == start) {
				std::memcpy(candidates[to], held, sizeof(held));
				break;
			}
			std::memcpy(candidates[to], candidates[from], sizeof(held));
			to = from;
		}
	}
}

// Finds the limits of the command under the cursor, with ';' separating commands. In "a; b c" with
// the cursor at 4 the start is 2 and the end 6. The separator belongs to neither side, and a
// cursor directly before it counts to the command on its left.
int kaConsoleLocal::FindCompletionSegmentBoundary(int cursor, bool wantStart) const {
	const char *text = inputField.GetBuffer();
	const int length = static_cast<int>(std::strlen(text));
	cursor = std::clamp(cursor, 0, length);
	if (wantStart) {
		for (int i = cursor - 1; i >= 0; i--) {
			if (text[i] == ';') {
				return i + 1;
			}
		}
		return 0;
	}
	for (int i = cursor; i < length; i++) {
		if (text[i] == ';') {
			return i;
		}
	}
	return length;
}

void kaConsoleLocal::GetCompletionSegment(int cursor, int &start, int &end) const {
	start = FindCompletionSegmentBoundary(cursor, true);
	end = FindCompletionSegmentBoundary(cursor, false);
}

// Works out which token the cursor is in and which bytes a completion replaces. In "set foo" with
// the cursor at 5, the range is the three bytes from 4 and the token index is 1. The range is
// given in positions of the whole line, hence segmentStart is added.
void kaConsoleLocal::ResolveCompletionReplacementRange(const char *segment, int segmentLength, int cursorInSegment,
                                                       int segmentStart, int &replaceStartOut,
                                                       int &replaceLengthOut, int &tokenIndexOut,
                                                       bool &firstTokenOut) {
	segmentLength = std::max(segmentLength, 0);
	const int cursor = std::clamp(cursorInSegment, 0, segmentLength);
	// Until a token is found under the cursor the range is empty and lies at the cursor, so a
	// completion is inserted there and replaces nothing.
	replaceStartOut = segmentStart + cursor;
	replaceLengthOut = 0;
	tokenIndexOut = 0;
	firstTokenOut = true;
	if (segmentLength == 0 || segment == nullptr) {
		return;
	}

	kaLexer lexer(COMPLETION_LEXER_FLAGS);
	lexer.LoadMemory(segment, segmentLength, "completion");
	kaToken token;
	int index = 0;
	bool placed = false;
	while (lexer.ReadToken(&token)) {
		const int start = std::clamp(lexer.GetLastWhiteSpaceEnd(), 0, segmentLength);
		const int end = std::clamp(lexer.GetFileOffset(), start, segmentLength);
		// The cursor stands before this token or exactly at its first byte. The completion takes
		// this token's index but leaves the token alone.
		if (cursor <= start) {
			tokenIndexOut = index;
			placed = true;
			break;
		}
		if (cursor <= end) {
			int first = start;
			// The slash that introduces a command stays outside the range, so it survives the
			// replacement and does not take part in matching.
			if (index == 0 && first < end && (segment[first] == '/' || segment[first] == '\\')) {
				first++;
			}
			replaceStartOut = segmentStart + first;
			replaceLengthOut = end - first;
			tokenIndexOut = index;
			placed = true;
			break;
		}
		index++;
	}
	// The cursor is behind the last token, after trailing spaces, and a new argument begins there.
	// index has by now counted the tokens before it.
	if (!placed) {
		tokenIndexOut = index;
	}
	firstTokenOut = tokenIndexOut == 0;
}

bool kaConsoleLocal::IsCurrentSegmentCompletionMatch(const char *text) const {
	const char *input = inputField.GetBuffer();
	const int length = static_cast<int>(std::strlen(input));
	if (text == nullptr || replaceStart < 0 || replaceLength < 0 || replaceStart + replaceLength > length) {
		return false;
	}
	return static_cast<int>(std::strlen(text)) == replaceLength && EqualsNoCaseN(input + replaceStart, text, replaceLength);
}

// Tells whether the word is already complete, so that a popup would merely repeat it. A candidate
// must equal the word, and none may continue it: with "map" typed, a further candidate "mapname"
// keeps the popup open. The cursor has to be at the word's end, with the end of the line, a space
// or ';' behind it.
bool kaConsoleLocal::ShouldHideMatchedCompletionPopup() const {
	if (candidateCount <= 0 || replaceLength <= 0) {
		return false;
	}
	const char *input = inputField.GetBuffer();
	const int length = static_cast<int>(std::strlen(input));
	const int end = replaceStart + replaceLength;
	if (end != inputField.GetCursor() || end > length) {
		return false;
	}
	const unsigned char after = static_cast<unsigned char>(input[end]);
	if (!(after == '\0' || after < '!' || after == ';')) {
		return false;
	}
	const char *word = input + replaceStart;
	bool equal = false;
	for (int i = 0; i < candidateCount; i++) {
		const int n = static_cast<int>(std::strlen(candidates[i]));
		if (n == replaceLength && EqualsNoCaseN(candidates[i], word, n)) {
			equal = true;
		} else if (n > replaceLength && EqualsNoCaseN(candidates[i], word, replaceLength)) {
			return false;
		}
	}
	return equal;
}

bool kaConsoleLocal::GetCompletionCvarInfo(const char *name, char *value, int size, bool &modified) const {
	modified = false;
	if (value != nullptr && size > 0) {
		value[0] = '\0';
	}
	if (cvarSystem == nullptr || name == nullptr || name[0] == '\0') {
		return false;
	}
	const kaCVar *cvar = cvarSystem->Find(name);
	if (cvar == nullptr) {
		return false;
	}
	modified = cvar->IsModified();
	if (value != nullptr && size > 0) {
		// The value of a private cvar is not shown on screen; a fixed text takes its place. An
		// empty value appears as two quotes so that it can be told from a name that is no cvar at
		// all.
		if ((cvar->GetFlags() & CVAR_PRIVATE) != 0) {
			kaStr::Copynz(value, "<redacted>", size);
		} else if (cvar->GetString()[0] == '\0') {
			kaStr::Copynz(value, "\"\"", size);
		} else {
			kaStr::Copynz(value, cvar->GetString(), size);
		}
	}
	return true;
}

// Measures all candidates, not just the visible rows, so the popup keeps its width while it
// scrolls. The 3 added for a cvar is the room for the '=' and a space on each side.
int kaConsoleLocal::MeasureCompletionPopupChars() const {
	int widest = 0;
	char value[COMPLETION_TEXT_SIZE];
	for (int i = 0; i < candidateCount; i++) {
		int chars = static_cast<int>(std::strlen(candidates[i]));
		bool modified = false;
		if (GetCompletionCvarInfo(candidates[i], value, sizeof(value), modified)) {
			chars += 3 + static_cast<int>(std::strlen(value));
		}
		widest = std::max(widest, chars);
	}
	return widest;
}

/*
==============================================================
	Refresh
==============================================================
*/

void kaConsoleLocal::SetInputLine(const char *text, int cursor) {
	inputField.SetBuffer(text != nullptr ? text : "");
	SetInputCursor(cursor, false);
}

// While insertDepth is above zero the state is merely invalidated, and the query is left to the
// next refresh.
void kaConsoleLocal::RebuildCompletionState() {
	InvalidateCompletionState();
	if (insertDepth <= 0) {
		RefreshCompletionState();
	}
}

// Brings candidates, replaced range and popup up to date with the input line. It returns at once
// when text and cursor match the snapshot, so drawing and mouse code can call it freely. Exact
// matches are asked for first, and the fuzzy search runs when there are none.
void kaConsoleLocal::RefreshCompletionState() {
	const char *text = inputField.GetBuffer();
	const int length = static_cast<int>(std::strlen(text));
	const int cursor = std::clamp(inputField.GetCursor(), 0, length);

	// Nothing is offered; the state is current for this text and cursor.
	auto noCandidates = [&]() {
		// This result is stored as current too. Otherwise a text without matches would be searched
		// again on each call.
		candidateCount = 0;
		selectedCandidate = 0;
		candidateTokenIndex = 0;
		replaceStart = cursor;
		replaceLength = 0;
		candidateScroll = 0;
		appendSpace = false;
		prependSlash = false;
		popupVisible = false;
		popupScrollbarDragging = false;
		stateCurrent = true;
		snapshotCursor = inputField.GetCursor();
		kaStr::Copynz(snapshotText, text, sizeof(snapshotText));
	};

	if (logFocus != 0 || dragActive) {
		noCandidates();
		return;
	}
	if (stateCurrent && inputField.GetCursor() == snapshotCursor && EqualsNoCase(text, snapshotText)) {
		return;
	}
	// A new text or cursor position cancels the player's earlier pick, so Enter runs the line
	// again until the popup's keys are used.
	candidateChosen = false;

	char remembered[COMPLETION_TEXT_SIZE] = {};
	const bool hadSelection = selectedCandidate >= 0 && selectedCandidate < candidateCount;
	if (hadSelection) {
		kaStr::Copynz(remembered, candidates[selectedCandidate], sizeof(remembered));
	}
	candidateCount = 0;
	selectedCandidate = 0;
	candidateScroll = 0;
	candidateTokenIndex = 0;
	appendSpace = false;
	prependSlash = false;

	GetCompletionSegment(cursor, segmentStart, segmentEnd);
	char queryText[COMPLETION_TEXT_SIZE];
	char segmentText[COMPLETION_TEXT_SIZE];
	// The query sees the command up to the cursor, while the token range is worked out from the
	// whole command, so letters behind the cursor are replaced along with those before it.
	CopyRange(queryText, sizeof(queryText), text + segmentStart, cursor - segmentStart);
	CopyRange(segmentText, sizeof(segmentText), text + segmentStart, segmentEnd - segmentStart);
	bool firstToken = true;
	ResolveCompletionReplacementRange(segmentText, static_cast<int>(std::strlen(segmentText)), cursor - segmentStart,
	                                  segmentStart, replaceStart, replaceLength, candidateTokenIndex, firstToken);
	char word[COMPLETION_TEXT_SIZE];
	CopyRange(word, sizeof(word), text + replaceStart, replaceLength);

	// The slots refer to candidates of the previous query. They have to be cleared before
	// collecting, or new names would be compared with stale rows and dropped as duplicates.
	std::memset(candidateHash, 0, sizeof(candidateHash));
	bool single = false;
	kaEditField::QueryCompletionMatches(queryText, single, Con_CollectCompletionMatchCallback, this);

	bool fuzzy = false;
	if (candidateCount == 0) {
		const int wordLength = static_cast<int>(std::strlen(word));
		// A single letter is too little for a fuzzy search, and a number typed as an argument is a
		// value rather than a misspelt name. As the first token a numeric word is still searched.
		if (wordLength >= 2 && (candidateTokenIndex == 0 || !LooksNumeric(word))) {
			kaStr::Copynz(fuzzyQuery, word, sizeof(fuzzyQuery));
			completionFuzzyList_t list;
			list.query = fuzzyQuery;
			list.tokenIndex = candidateTokenIndex;
			list.count = 0;
			list.wordMasksReady = false;
			kaEditField::QueryCompletionCandidates(queryText, Con_CollectFuzzyCompletionMatchCallback, &list);
			std::sort(list.matches, list.matches + list.count,
			          [](const completionFuzzyMatch_t &a, const completionFuzzyMatch_t &b) {
				          return Con_CompareFuzzyCompletionMatches(a, b) < 0;
			          });
			// These names skip the hash table, as the fuzzy list already holds each one once. They
			// keep the order of their rating, which is why the alphabetical sort below is left to
			// exact matches.
			for (int i = 0; i < list.count && candidateCount < MAX_COMPLETION_CANDIDATES; i++) {
				kaStr::Copynz(candidates[candidateCount++], list.matches[i].name, COMPLETION_TEXT_SIZE);
			}
			fuzzy = candidateCount > 0;
		}
		if (!fuzzy) {
			noCandidates();
			return;
		}
	}

	appendSpace = candidateCount == 1;
	if (segmentStart == 0 && firstToken) {
		// A slash is added only when the word begins at the very start of the line. With leading
		// spaces replaceStart is above 0 and the line is left without one.
		prependSlash = replaceStart == 0 && text[0] != '/' && text[0] != '\\';
	}
	if (!fuzzy) {
		SortCompletionMatches();
	}

	if (hadSelection) {
		for (int i = 0; i < candidateCount; i++) {
			if (EqualsNoCase(candidates[i], remembered)) {
				selectedCandidate = i;
				break;
			}
		}
	}
	// Runs after the earlier selection was restored and overrides it: a candidate equal to the
	// typed word is selected. ApplySelectedCompletion then steps on from that candidate instead of
	// inserting it again.
	if (replaceLength > 0) {
		for (int i = 0; i < candidateCount; i++) {
			if (static_cast<int>(std::strlen(candidates[i])) == replaceLength && EqualsNoCase(candidates[i], word)) {
				selectedCandidate = i;
				break;
			}
		}
	}

	if (ShouldHideMatchedCompletionPopup()) {
		noCandidates();
		return;
	}
	appendSpace = candidateCount == 1;
	popupWidthChars = MeasureCompletionPopupChars();
	ClampCompletionScroll(true);
	popupVisible = true;
	stateCurrent = true;
	snapshotCursor = inputField.GetCursor();
	kaStr::Copynz(snapshotText, text, sizeof(snapshotText));
}

/*
==============================================================
	Choosing
==============================================================
*/

void kaConsoleLocal::ApplySelectedCompletion(int direction) {
	if (con_completionPopup.GetBool()) {
		RefreshCompletionState();
	}
	// With the popup turned off or nothing to offer, the edit field's own completion takes over.
	if (!con_completionPopup.GetBool() || candidateCount <= 0) {
		inputField.AutoComplete();
		InvalidateCompletionState();
		return;
	}

	selectedCandidate = std::clamp(selectedCandidate, 0, candidateCount - 1);
	const bool wordIsSelected = IsCurrentSegmentCompletionMatch(candidates[selectedCandidate]);
	if (direction < 0) {
		if (!wordIsSelected) {
			selectedCandidate = candidateCount - 1;
		} else if (candidateCount > 1) {
			selectedCandidate = selectedCandidate == 0 ? candidateCount - 1 : selectedCandidate - 1;
		}
	} else if (direction > 0 && wordIsSelected && candidateCount > 1) {
		selectedCandidate = selectedCandidate == candidateCount - 1 ? 0 : selectedCandidate + 1;
	}

	const char *text = inputField.GetBuffer();
	const int length = static_cast<int>(std::strlen(text));
	const int start = std::clamp(replaceStart, 0, length);
	const int end = std::clamp(replaceStart + replaceLength, start, length);
	const char *candidate = candidates[selectedCandidate];

	// The new line is built in a separate buffer because text still points at the field's
	// contents. For "sen" with the sole candidate "sensitivity" it becomes "/sensitivity " with
	// the cursor at 13.
	char line[MAX_LINE + 1];
	int used = 0;
	auto append = [&](const char *bytes, int n) {
		// Input that exceeds the limit is cut off at the end, so the tail behind the cursor is
		// lost before the candidate is.
		n = std::min(n, MAX_LINE - used);
		if (n > 0) {
			std::memcpy(line + used, bytes, static_cast<size_t>(n));
			used += n;
		}
	};
	if (prependSlash) {
		append("/", 1);
	}
	append(text, start);
	append(candidate, static_cast<int>(std::strlen(candidate)));
	const unsigned char after = static_cast<unsigned char>(text[end]);
	// The space is left out when whitespace already follows the word, so that none is doubled.
	if (appendSpace && (after == '\0' || (after > ' ' && after < 127))) {
		append(" ", 1);
	}
	const int newCursor = used;
	append(text + end, length - end);
	line[used] = '\0';

	inputField.SetBuffer(line);
	inputField.SetCursor(newCursor);
	ClearInputSelection();
	logFocus = 0;
	ClearLogSelection();
	// The old range no longer fits the new text. Callers that want the popup to stay away
	// afterwards call DismissCompletionPopup after this method, not before it.
	InvalidateCompletionState();
}

bool kaConsoleLocal::EnterAcceptsCompletion() {
	if (!HasActiveCompletionPopup()) {
		return false;
	}
	// The refresh may hide the popup or clear candidateChosen, hence the second test. A line
	// edited since the last refresh is thus not completed from old candidates.
	RefreshCompletionState();
	if (!HasActiveCompletionPopup()) {
		return false;
	}
	// What is typed runs on Enter unless the player picked a candidate with the popup's keys.
	return candidateChosen && selectedCandidate >= 0 && selectedCandidate < candidateCount &&
	       !IsCurrentSegmentCompletionMatch(candidates[selectedCandidate]);
}

/*
==============================================================
	Geometry
==============================================================
*/

void kaConsoleLocal::GetScrollbarFrameGeometry(float hover, float x, float y, float width, float height, float &barX,
                                               float &barY, float &barWidth, float &barHeight, float &hitX,
                                               float &hitWidth) {
	// The bar grows to the left from a fixed right edge, from 2 units wide at rest to 5 at full
	// hover. The area that reacts to the pointer is 15 wide whatever the hover and reaches 5 units
	// past that edge, so the thin bar is easy to hit.
	const float right = x + width - 2.0f;
	barWidth = 2.0f + 3.0f * hover;
	barX = right - barWidth;
	barY = y;
	barHeight = height;
	hitX = right - 10.0f;
	hitWidth = 15.0f;
}

void kaConsoleLocal::GetScrollbarThumbGeometry(float visible, float total, float trackY, float trackHeight, float t,
                                               float &thumbY, float &thumbHeight) {
	// The thumb takes the visible share of the track: 10 of 40 rows on a track of 160 give a thumb
	// of 40, and t = 0.5 puts it 60 below the top. The minimum of 18 keeps it large enough to grab
	// in long lists.
	thumbHeight = total > 0.0f ? visible / total * trackHeight : trackHeight;
	thumbHeight = std::max(thumbHeight, 18.0f);
	if (thumbHeight >= trackHeight) {
		thumbHeight = trackHeight;
		thumbY = trackY;
		return;
	}
	t = std::clamp(t, 0.0f, 1.0f);
	thumbY = trackY + (trackHeight - thumbHeight) * t;
}

float kaConsoleLocal::UpdateScrollbarHoverValue(float value, bool dragging, bool hovered) const {
	// The value runs from 0 to 1 at 12 per second, so a full fade takes a twelfth of a second at
	// any frame rate. A drag holds it up even when the pointer leaves the bar.
	const float step = 12.0f * frameSeconds;
	if (dragging || hovered) {
		return std::min(1.0f, value + step);
	}
	return std::max(0.0f, value - step);
}

// Lays out the popup for the current text, and returns false when it is not to be shown. Drawing
// and the mouse tests both use it, so clicks land on what is drawn. It refreshes first, which can
// change the candidates and the scroll.
bool kaConsoleLocal::GetCompletionPopupGeometry(completionPopupGeometry_t &g) {
	RefreshCompletionState();
	if (candidateCount <= 0 || dragActive || logFocus != 0) {
		popupVisible = false;
	}
	// A dismissed popup stays hidden until the text or the cursor changes.
	if (!popupVisible || !con_completionPopup.GetBool()) {
		return false;
	}
	const float cw = charWidth;
	const int rows = GetCompletionVisibleCount();
	ClampCompletionScroll(false);
	// The width is limited to what fits on a 640-unit screen with some margin. With cw = 8 at most
	// 74 characters fit; with a scrollbar that makes 618 units, which from x = 16 would pass 632,
	// so the popup is moved left to 14.
	const int fitChars = std::max(static_cast<int>(std::lround((640.0f - 6.0f * cw) / cw)), 8);
	const int chars = std::min(std::max(popupWidthChars, 8), fitChars);
	g.rows = rows;
	g.hasScrollbar = candidateCount > rows;
	g.width = static_cast<float>(chars + 2) * cw + (g.hasScrollbar ? 10.0f : 0.0f);
	g.height = static_cast<float>(rows * COMPLETION_ROW_HEIGHT + 4);
	g.x = 2.0f * cw;
	if (g.x + g.width > 640.0f - cw) {
		g.x = std::max(640.0f - g.width - cw, cw);
	}
	// The popup sits above the input line and moves with the console's lower edge. At a drawn
	// height of 240 and a popup height of 84, y is 120. A console that is barely open pins it to
	// the top of the screen.
	g.y = std::max(0.0f, static_cast<float>(drawnHeight) - 32.0f - g.height - 4.0f);
	g.barX = g.barY = g.barWidth = g.barHeight = g.hitX = g.hitWidth = g.thumbY = g.thumbHeight = 0.0f;
	if (g.hasScrollbar) {
		GetScrollbarFrameGeometry(popupScrollbarHover, g.x, g.y + 2.0f, g.width - 1.0f,
		                          static_cast<float>(rows * COMPLETION_ROW_HEIGHT), g.barX, g.barY, g.barWidth,
		                          g.barHeight, g.hitX, g.hitWidth);
		// hasScrollbar guarantees more candidates than rows, so the divisor is at least 1.
		const float t = static_cast<float>(candidateScroll) / static_cast<float>(candidateCount - rows);
		GetScrollbarThumbGeometry(static_cast<float>(rows), static_cast<float>(candidateCount), g.barY, g.barHeight,
		                          t, g.thumbY, g.thumbHeight);
	}
	return true;
}

bool kaConsoleLocal::IsPointerInCompletionPopup(const completionPopupGeometry_t &g) const {
	return pointerValid && pointerX >= g.x && pointerX < g.x + g.width && pointerY >= g.y &&
	       pointerY < g.y + g.height;
}

int kaConsoleLocal::GetCompletionCandidateUnderPointer(const completionPopupGeometry_t &g) const {
	if (!pointerValid || pointerX < g.x || pointerX >= g.x + g.width) {
		return -1;
	}
	// The 2 units of padding above the first row and below the last belong to the popup but to no
	// candidate, so a pointer there yields -1.
	const float top = g.y + 2.0f;
	if (pointerY < top || pointerY >= top + static_cast<float>(g.rows * COMPLETION_ROW_HEIGHT)) {
		return -1;
	}
	// Row i is drawn from top + 16 i down to the next: the pointer anywhere on it picks it.
	const int row = static_cast<int>(std::floor((pointerY - top) / static_cast<float>(COMPLETION_ROW_HEIGHT)));
	if (row < 0 || row >= g.rows) {
		return -1;
	}
	const int candidate = row + candidateScroll;
	return candidate < candidateCount ? candidate : -1;
}

void kaConsoleLocal::SetCompletionScrollFraction(float fraction) {
	const int visible = GetCompletionVisibleCount();
	if (candidateCount <= visible) {
		return;
	}
	fraction = std::clamp(fraction, 0.0f, 1.0f);
	candidateScroll =
		static_cast<int>(std::nearbyint(fraction * static_cast<float>(candidateCount - visible) + 0.5f));
	ClampCompletionScroll(false);
}

void kaConsoleLocal::UpdateCompletionScrollbarDrag() {
	if (!popupScrollbarDragging) {
		return;
	}
	completionPopupGeometry_t g;
	// A drag ends as soon as the button is up, the popup is gone or the list fits without
	// scrolling. The button is polled, so a drag cannot outlast it when no release event reaches
	// the popup.
	if (!kaKeyInput::IsDown(K_MOUSE1) || !GetCompletionPopupGeometry(g) || !g.hasScrollbar) {
		popupScrollbarDragging = false;
		return;
	}
	if (g.thumbHeight >= g.barHeight) {
		candidateScroll = 0;
		return;
	}
	// Subtracting the grab offset keeps the thumb under the same point of the pointer. With a bar
	// of 160 and a thumb of 40, a pointer 70 below the top that grabbed the thumb at 10 gives 60 /
	// 120 = 0.5.
	SetCompletionScrollFraction((pointerY - popupScrollbarGrabOffset - g.barY) / (g.barHeight - g.thumbHeight));
}

void kaConsoleLocal::UpdateCompletionScrollbarHover() {
	if (!kaKeyInput::IsDown(K_MOUSE1)) {
		popupScrollbarDragging = false;
	}
	completionPopupGeometry_t g;
	if (GetCompletionPopupGeometry(g) && g.hasScrollbar) {
		const bool hovered = pointerValid && pointerX >= g.hitX && pointerX < g.hitX + g.hitWidth &&
		                     pointerY >= g.barY && pointerY < g.barY + g.barHeight;
		popupScrollbarHover = UpdateScrollbarHoverValue(popupScrollbarHover, popupScrollbarDragging, hovered);
	} else {
		// With no popup or no scrollbar the highlight still fades out, so it does not start lit
		// when the bar next appears.
		popupScrollbarHover = UpdateScrollbarHoverValue(popupScrollbarHover, popupScrollbarDragging, false);
	}
	UpdateCompletionScrollbarDrag();
}

/*
==============================================================
	Drawing
==============================================================
*/

void kaConsoleLocal::DrawSolidRect(float x, float y, float width, float height, const kaVec4 &color,
                                   float alphaScale) const {
	if (renderSystem == nullptr || width <= 0.0f || height <= 0.0f) {
		return;
	}
	renderSystem->SetColor4(color.x, color.y, color.z, color.w * alphaScale);
	renderSystem->DrawStretchPic(x, y, width, height, 0.0f, 0.0f, 1.0f, 1.0f, whiteMaterial);
}

// Draws the track faintly and the thumb over it. Hover makes both more opaque and shifts the thumb
// further towards white, from 18 to 48 percent.
void kaConsoleLocal::DrawScrollbarVisual(float x, float y, float width, float height, float thumbY, float thumbHeight,
                                         float hover, float alphaScale, const kaVec4 &color) const {
	if (width <= 0.0f) {
		return;
	}
	const float lift = std::clamp(0.3f * hover + 0.18f, 0.0f, 1.0f);
	DrawSolidRect(x, y, width, height, WithAlpha(color, 0.08f * hover + 0.14f), alphaScale);
	DrawSolidRect(x, thumbY, width, thumbHeight, TowardsWhite(color, lift, 0.2f * hover + 0.6f), alphaScale);
}

void kaConsoleLocal::DrawCompletionPopup() {
	if (renderSystem == nullptr) {
		return;
	}
	completionPopupGeometry_t g;
	if (!GetCompletionPopupGeometry(g)) {
		return;
	}
	const float cw = charWidth;
	const float valueRight = g.hasScrollbar ? g.barX - 2.0f : g.x + g.width - cw;
	const float textX = g.x + cw;
	// The columns between the left text edge and the right edge of the values, shared by name and
	// value. At least one is kept, so a name shows its first character even in a very narrow
	// popup.
	const int maxChars = std::max(1, static_cast<int>(std::lround((valueRight - textX) / cw)));

	// Opaque: the log lines behind it made the candidates hard to read.
	DrawSolidRect(g.x, g.y, g.width, g.height, WithAlpha(kConsoleBackgroundColor, 1.0f), 1.0f);
	const kaVec4 border = TowardsWhite(kConsoleBorderColor, 0.25f, 0.7f);
	DrawSolidRect(g.x, g.y, g.width, 1.0f, border, 1.0f);
	DrawSolidRect(g.x, g.y + g.height - 1.0f, g.width, 1.0f, border, 1.0f);
	DrawSolidRect(g.x, g.y, 1.0f, g.height, border, 1.0f);
	DrawSolidRect(g.x + g.width - 1.0f, g.y, 1.0f, g.height, border, 1.0f);

	char value[COMPLETION_TEXT_SIZE];
	for (int i = 0; i < g.rows; i++) {
		const int k = candidateScroll + i;
		if (k >= candidateCount) {
			break;
		}
		const float y = g.y + 2.0f + static_cast<float>(COMPLETION_ROW_HEIGHT * i);
		const char *name = candidates[k];
		bool modified = false;
		const bool isCvar = GetCompletionCvarInfo(name, value, sizeof(value), modified);
		int nameLength = std::min(static_cast<int>(std::strlen(name)), maxChars);
		int valueLength = 0;
		float valueX = 0.0f;
		if (isCvar && maxChars > 6) {
			// Values are right-aligned and the name gives way to them. With 40 columns a value of
			// 50 characters is cut to 36 and leaves one for the name; a value of 5 leaves up to
			// 32. The 3 columns between them hold the '=' and its spaces.
			valueLength = std::min(static_cast<int>(std::strlen(value)), maxChars - 4);
			valueX = valueRight - static_cast<float>(valueLength) * cw;
			nameLength = std::min(nameLength, std::max(1, maxChars - valueLength - 3));
		}
		if (k == selectedCandidate) {
			DrawSolidRect(g.x + 1.0f, y, std::max(1.0f, valueRight - g.x - 1.0f), 16.0f,
			              WithAlpha(kConsoleSelectionColor, 0.85f), 1.0f);
		}
		renderSystem->SetColor(kConsolePopupTextColor);
		for (int c = 0; c < nameLength; c++) {
			DrawGlyph(textX + static_cast<float>(c) * cw, y, cw, 16.0f, static_cast<unsigned char>(name[c]));
		}
		if (isCvar && maxChars > 6) {
			renderSystem->SetColor(modified ? kConsoleBorderColor : kConsolePopupValueColor);
			DrawGlyph(valueX - 2.0f * cw, y, cw, 16.0f, '=');
			for (int c = 0; c < valueLength; c++) {
				DrawGlyph(valueX + static_cast<float>(c) * cw, y, cw, 16.0f, static_cast<unsigned char>(value[c]));
			}
		}
	}
	if (g.hasScrollbar) {
		DrawScrollbarVisual(g.barX, g.barY, g.barWidth, g.barHeight, g.thumbY, g.thumbHeight, popupScrollbarHover,
		                    1.0f, kConsoleBorderColor);
	}
}

/*
==============================================================
	Keys and mouse
==============================================================
*/

bool kaConsoleLocal::HandleCompletionPopupKey(int key) {
	if (!HasActiveCompletionPopup()) {
		return false;
	}
	const bool ctrl = kaKeyInput::IsDown(K_CTRL);
	const int lower = (key >= 'A' && key <= 'Z') ? key - 'A' + 'a' : key;
	if (key == K_UPARROW || key == K_KP_UPARROW || (ctrl && lower == 'p')) {
		MoveCompletionSelection(-1);
		candidateChosen = true;
		return true;
	}
	if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (ctrl && lower == 'n')) {
		MoveCompletionSelection(1);
		candidateChosen = true;
		return true;
	}
	if (key == K_PGDN || key == K_PGUP) {
		const int step = key == K_PGDN ? COMPLETION_VISIBLE_ROWS : -COMPLETION_VISIBLE_ROWS;
		// Paging stops at the first and last candidate, unlike the single steps, which wrap
		// around.
		selectedCandidate = std::clamp(selectedCandidate + step, 0, candidateCount - 1);
		ClampCompletionScroll(true);
		candidateChosen = true;
		return true;
	}
	if (key == K_MWHEELUP || key == K_MWHEELDOWN) {
		completionPopupGeometry_t g;
		// The wheel belongs to the popup only while the pointer is over it; elsewhere the event is
		// handed back to the caller.
		if (!GetCompletionPopupGeometry(g) || !IsPointerInCompletionPopup(g)) {
			return false;
		}
		selectedCandidate = std::clamp(selectedCandidate + (key == K_MWHEELDOWN ? 1 : -1), 0, candidateCount - 1);
		ClampCompletionScroll(true);
		candidateChosen = true;
		return true;
	}
	if (key == K_ENTER || key == K_KP_ENTER) {
		if (!EnterAcceptsCompletion()) {
			return false;
		}
		ApplySelectedCompletion(0);
		// The completed text would open the popup again on the next refresh. Dismissing it after
		// the line was changed records the new text as already handled.
		DismissCompletionPopup();
		return true;
	}
	if (key == K_ESCAPE) {
		DismissCompletionPopup();
		return true;
	}
	if (key == K_TAB) {
		ApplySelectedCompletion(kaKeyInput::IsDown(K_SHIFT) ? -1 : 1);
		return true;
	}
	return false;
}

bool kaConsoleLocal::HandleCompletionPopupMousePress() {
	if (!HasActiveCompletionPopup()) {
		return false;
	}
	completionPopupGeometry_t g;
	if (!GetCompletionPopupGeometry(g)) {
		return false;
	}
	// The scrollbar is tested before the popup's own area, because its hit strip extends 2 units
	// beyond the popup's right edge. In the other order a press there would close the popup.
	if (g.hasScrollbar && pointerValid && pointerX >= g.hitX && pointerX < g.hitX + g.hitWidth &&
	    pointerY >= g.barY && pointerY < g.barY + g.barHeight) {
		popupScrollbarDragging = true;
		const bool onThumb = pointerY >= g.thumbY && pointerY < g.thumbY + g.thumbHeight;
		// A press on the thumb keeps the point where it was grabbed. A press on the bare track
		// takes the middle of the thumb instead, so the thumb jumps to centre on the pointer at
		// once.
		popupScrollbarGrabOffset = onThumb ? pointerY - g.thumbY : g.thumbHeight * 0.5f;
		UpdateCompletionScrollbarDrag();
		return true;
	}
	if (!IsPointerInCompletionPopup(g)) {
		// A press outside closes the popup but is reported as unused, so the same click can still
		// act on whatever lies beneath it.
		DismissCompletionPopup();
		return false;
	}
	const int candidate = GetCompletionCandidateUnderPointer(g);
	if (candidate < 0) {
		return false;
	}
	selectedCandidate = candidate;
	ApplySelectedCompletion(0);
	DismissCompletionPopup();
	return true;
}

void kaConsoleLocal::HandleCompletionPopupMouseRelease() {
	popupScrollbarDragging = false;
}

// Claims pointer movement only during a scrollbar drag, even when the update above has just ended
// that drag.
bool kaConsoleLocal::HandleCompletionPopupMouseMove() {
	if (!popupScrollbarDragging) {
		return false;
	}
	UpdateCompletionScrollbarDrag();
	return true;
}
