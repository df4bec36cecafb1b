/*
 * Reads a figure's text into settings, bodies and constraints, and later turns the vectors it
 * wrote in terms of joints into coordinates. Parse resets the object, hands each top-level keyword
 * to the parser of that block and gives up the whole figure as soon as one of them returns false.
 * The block parsers share one lexer and append to the two owned lists. Settings are the defaults
 * that SetDefault copies when a block begins, so a settings block acts on the blocks written after
 * it and not on earlier ones. Finish is a separate pass over the parsed lists, run with a joint
 * lookup that the caller supplies.
 */
#include "engine/decls/DeclAF.h"

#include <string>
#include <unordered_map>

#include "collision/ContentsNames.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/common/Common.h"
#include "lib/geometry/JointTransform.h"
#include "lib/text/Lexer.h"
#include "lib/text/Token.h"

namespace {

// A number where the figure needs one; a missing or malformed one fails the block.
bool ReadFloat(kaLexer &src, float &value) {
	bool errorFlag = false;
	// HadError stays set once an error has been recorded, so it can only show a new failure if it
	// was clear before the read. After an earlier error the flag alone decides.
	const bool erredBefore = src.HadError();
	value = src.ParseFloat(&errorFlag);
	// A minus without a number behind it is reported as a lexer error, not through the flag.
	return !errorFlag && (erredBefore || !src.HadError());
}

// There is no error flag for integers: the read fails when it moves HadError from false to true.
// If an error was already recorded, the call reports success whatever it reads.
bool ReadInt(kaLexer &src, int &value) {
	const bool erredBefore = src.HadError();
	value = src.ParseInt();
	return erredBefore || !src.HadError();
}

bool ReadBool(kaLexer &src, bool &value) {
	const bool erredBefore = src.HadError();
	value = src.ParseBool();
	return erredBefore || !src.HadError();
}

// Numbers separated by ",".
bool ReadFloatList(kaLexer &src, float *values, int count) {
	// Commas stand between the numbers only: a count of 3 reads "1, 2, 3" and leaves a comma after
	// the 3 unread. Values read before a failure are already in the array, so callers that need
	// all or nothing read into a local one.
	for (int i = 0; i < count; i++) {
		if (i > 0 && !src.ExpectTokenString(",")) {
			return false;
		}
		if (!ReadFloat(src, values[i])) {
			return false;
		}
	}
	return true;
}

// Accepts a quoted string only, so a bare word fails. On failure out keeps its former value.
bool ReadQuoted(kaLexer &src, kaStr &out) {
	kaToken token;
	if (!src.ExpectTokenType(TOKEN_STRING, 0, &token)) {
		return false;
	}
	out = token;
	return true;
}

// The names of the contents bits a figure writes, in the order it writes them.
const char *const figureContentsNames[] = {"solid",       "body",    "corpse",   "playerclip", "monsterclip",
                                           "vehicleclip", "flyclip", "itemclip"};

// Scans from index 1 up to the null name, so entry 0 is never matched. An unknown name gives 0,
// which adds no bit when ORed into a mask.
int ContentsBit(const char *name) {
	for (int i = 1; cm_contentsNameByIndex[i] != nullptr; i++) {
		if (kaStr::Icmp(cm_contentsNameByIndex[i], name) == 0) {
			return cm_contentsFlagByIndex[i];
		}
	}
	return 0;
}

// Narrower than ContentsBit: only names in figureContentsNames count, in upper or lower case. A
// name such as "moveableclip" gives 0 here even if the contents table has it.
int FigureContentsBit(const char *name) {
	for (const char *known : figureContentsNames) {
		if (kaStr::Icmp(known, name) == 0) {
			return ContentsBit(known);
		}
	}
	return 0;
}

// The bit every finished body adds to its clip mask; it has no name in the figure's text.
const int moveableClipBit = ContentsBit("moveableclip");

// Reads one of "( x, y, z )", "joint( a )", "bonecenter( a, b )" or "bonedir( a, b )", each with
// an optional minus in front. The joint forms only store names and the sign; their coordinates
// depend on a pose and are worked out by kaAFVector::Finish.
bool ReadVector(kaLexer &src, kaAFVector &v, bool applyNegation) {
	kaToken token;
	if (!src.ReadToken(&token)) {
		return false;
	}
	if (token == "-") {
		v.negate = true;
		if (!src.ReadToken(&token)) {
			return false;
		}
	}
	if (token == "(") {
		v.type = kaAFVector::VEC_COORDS;
		if (!ReadFloatList(src, v.vec.ToFloatPtr(), 3) || !src.ExpectTokenString(")")) {
			return false;
		}
		// Stored with its sign applied, so every use of the figure sees the same coordinates.
		if (v.negate && applyNegation) {
			// With applyNegation, "- ( 1, -2, 3 )" is stored as (-1, 2, -3). The negate flag stays
			// set, which is why Finish must leave literal coordinates alone: negating there as
			// well would undo the sign.
			v.vec = -v.vec;
		}
		return true;
	}
	if (token == "joint") {
		v.type = kaAFVector::VEC_JOINT;
		if (!src.ExpectTokenString("(") || !src.ReadToken(&token)) {
			return false;
		}
		// The name is taken as it stands. Whether the model has such a joint only shows in Finish.
		v.joint1 = token;
		return src.ExpectTokenString(")");
	}
	if (token == "bonecenter" || token == "bonedir") {
		// The type has to be settled before the next reads overwrite token.
		v.type = token == "bonecenter" ? kaAFVector::VEC_BONECENTER : kaAFVector::VEC_BONEDIR;
		if (!src.ExpectTokenString("(") || !src.ReadToken(&token)) {
			return false;
		}
		v.joint1 = token;
		if (!src.ExpectTokenString(",") || !src.ReadToken(&token)) {
			return false;
		}
		v.joint2 = token;
		return src.ExpectTokenString(")");
	}
	src.Error("unknown token %s in vector", token.c_str());
	return false;
}

} // namespace

/*
==============================================================
	kaAFVector
==============================================================
*/

bool kaAFVector::Parse(kaLexer &src) {
	return ReadVector(src, *this, true);
}

// Resolves the joint forms into vec for one pose. It is const but writes vec, which is therefore
// mutable. Each call starts again from the stored names and not from the former vec, so it can be
// repeated with another frame. Every path returns true; a joint that can't be found is a warning.
bool kaAFVector::Finish(const char *declName, const getJointTransform_t GetJointTransform, const kaJointMat *frame,
                        void *model) const {
	// Literal coordinates took their sign when they were read.
	if (type == VEC_COORDS) {
		return true;
	}
	kaMat3 axis;
	auto lookup = [&](const kaStr &joint, kaVec3 &position, const char *what) {
		// A missing lookup function is treated like an unknown joint: the position becomes zero
		// and the work goes on. With the first joint of a bonecenter unknown and the second at (4,
		// 0, 0), the result is (2, 0, 0). The axis is required by the lookup's signature and is
		// not used.
		if (GetJointTransform == nullptr || !GetJointTransform(model, frame, joint.c_str(), position, axis)) {
			common->Warning("invalid joint %s in %s() in '%s'", joint.c_str(), what, declName);
			position.Zero();
		}
	};
	switch (type) {
		case VEC_JOINT:
			lookup(joint1, vec, "joint");
			break;
		case VEC_BONECENTER:
		case VEC_BONEDIR: {
			const char *what = type == VEC_BONECENTER ? "bonecenter" : "bonedir";
			kaVec3 start;
			kaVec3 end;
			lookup(joint1, start, what);
			lookup(joint2, end, what);
			// For joints at (0, 0, 0) and (4, 2, 0), bonecenter gives (2, 1, 0) and bonedir gives
			// (4, 2, 0). The direction runs from the first joint to the second and keeps the
			// bone's length; it is not normalised.
			vec = type == VEC_BONECENTER ? (start + end) * 0.5f : end - start;
			break;
		}
		default:
			vec.Zero();
			break;
	}
	// The sign comes last, on the resolved vector, so "-bonedir( a, b )" points from b to a.
	if (negate) {
		vec = -vec;
	}
	return true;
}

/*
==============================================================
	Bodies and constraints
==============================================================
*/

void kaDeclAF_Body::SetDefault(const kaDeclAF *file) {
	// Gives the body a complete state before its block is read, so the block need only write what
	// differs.
	name = "noname";
	jointName = "origin";
	jointMod = DECL_AF_JOINTMOD_AXIS;
	// The number ParseBody assigns to "box"; v1 and v2 below are then its two corners. Changing
	// the numbering there means changing it here.
	modelType = 1;
	v1 = kaAFVector();
	v1.vec.Set(-10.0f, -10.0f, -10.0f);
	v2 = kaAFVector();
	v2.vec.Set(10.0f, 10.0f, 10.0f);
	numSides = 3;
	width = 0.0f;
	density = 0.2f;
	origin = kaAFVector();
	angles.Zero();
	// This and the frictions below are copies of the file's values at this moment. A settings
	// block that follows the body no longer reaches it.
	contents = file->contents;
	clipMask = file->clipMask;
	selfCollision = file->selfCollision;
	inertiaScale.Identity();
	linearFriction = file->defaultLinearFriction;
	angularFriction = file->defaultAngularFriction;
	contactFriction = file->defaultContactFriction;
	containedJoints = "*origin";
	frictionDirection = kaAFVector();
	contactMotorDirection = kaAFVector();
}

void kaDeclAF_Constraint::SetDefault(const kaDeclAF *file) {
	name = "noname";
	type = DECL_AF_CONSTRAINT_UNIVERSALJOINT;
	// The first body parsed so far, or "world" when there is none yet. With bodies "hips" and
	// "chest" read before the constraint, body1 starts as "hips", even if Parse later moves
	// another body to the front.
	body1 = file->bodies.Num() > 0 ? file->bodies[0]->name : kaStr("world");
	body2 = "world";
	friction = file->defaultConstraintFriction;
	// A spring that leaves a value out gets 0 for it.
	stretch = 0.0f;
	compress = 0.0f;
	damping = 0.0f;
	restLength = 0.0f;
	minLength = 0.0f;
	maxLength = 0.0f;
	anchor = kaAFVector();
	anchor2 = kaAFVector();
	shaft[0] = kaAFVector();
	shaft[0].vec.Set(0.0f, 0.0f, -1.0f);
	shaft[1] = kaAFVector();
	shaft[1].vec.Set(0.0f, 0.0f, 1.0f);
	axis = kaAFVector();
	axis.vec.Set(1.0f, 0.0f, 0.0f);
	limit = LIMIT_NONE;
	limitAxis = kaAFVector();
	limitAxis.vec.Set(0.0f, 0.0f, -1.0f);
	limitAngles[0] = limitAngles[1] = limitAngles[2] = 0.0f;
}

/*
==============================================================
	kaDeclAF
==============================================================
*/

kaDeclAF::kaDeclAF() : modified(false), bodies(16), constraints(16) {
	// The constructor and each Parse take their starting settings from the same place, so the two
	// can't drift apart.
	FreeData();
}

// The lists own the objects their pointers refer to: ParseBody and StartConstraint create them,
// and only this and FreeData delete them.
kaDeclAF::~kaDeclAF() {
	bodies.DeleteContents(true);
	constraints.DeleteContents(true);
}

// A complete figure in the syntax Parse reads, with one body and no constraints. Its numbers
// repeat those in FreeData and kaDeclAF_Body::SetDefault, so a default changed there should be
// changed here too.
const char *kaDeclAF::DefaultDefinition() const {
	return "{\n"
	       "\tsettings {\n"
	       "\t\tmodel \"\"\n"
	       "\t\tskin \"\"\n"
	       "\t\tfriction 0.01, 0.01, 0.8, 0.5\n"
	       "\t\tsuspendSpeed 20, 30, 40, 60\n"
	       "\t\tnoMoveTime 1\n"
	       "\t\tnoMoveTranslation 10\n"
	       "\t\tnoMoveRotation 10\n"
	       "\t\tminMoveTime -1\n"
	       "\t\tmaxMoveTime -1\n"
	       "\t\ttotalMass -1\n"
	       "\t\tcontents corpse\n"
	       "\t\tclipMask solid, corpse\n"
	       "\t\tselfCollision 1\n"
	       "\t}\n"
	       "\tbody \"body\" {\n"
	       "\t\tjoint \"origin\"\n"
	       "\t\tmod orientation\n"
	       "\t\tmodel box( ( -10, -10, -10 ), ( 10, 10, 10 ) )\n"
	       "\t\torigin ( 0, 0, 0 )\n"
	       "\t\tdensity 0.2\n"
	       "\t\tfriction 0.01, 0.01, 0.8\n"
	       "\t\tcontents corpse\n"
	       "\t\tclipMask solid, corpse\n"
	       "\t\tselfCollision 1\n"
	       "\t\tcontainedJoints \"*origin\"\n"
	       "\t}\n"
	       "}";
}

void kaDeclAF::FreeData() {
	modified = false;
	defaultLinearFriction = 0.01f;
	defaultAngularFriction = 0.01f;
	defaultContactFriction = 0.8f;
	defaultConstraintFriction = 0.5f;
	totalMass = -1.0f;
	suspendVelocity[0] = 20.0f;
	suspendVelocity[1] = 30.0f;
	suspendAcceleration[0] = 40.0f;
	suspendAcceleration[1] = 60.0f;
	noMoveTime = 1.0f;
	noMoveTranslation = 10.0f;
	noMoveRotation = 10.0f;
	minMoveTime = -1.0f;
	maxMoveTime = -1.0f;
	contents = ContentsBit("corpse");
	clipMask = ContentsBit("solid") | ContentsBit("corpse");
	selfCollision = true;
	fastEval = false;
	bodies.DeleteContents(true);
	constraints.DeleteContents(true);
}

size_t kaDeclAF::Size() const {
	// The object alone; the bodies and constraints it points to are not counted.
	return sizeof(kaDeclAF);
}

bool kaDeclAF::Validate(const char *text, int textLength, kaStr & /*errors*/) const {
	return DeclTrialParse(DECL_AF, text, textLength);
}

// Reads names from left to right and ORs their bits together; commas are skipped. "none" clears
// what came before it, so "solid, none, body" gives body alone. An unknown name ends the reading
// without a message and keeps the bits so far: "solid, foo, body" gives solid. The string must not
// be null, since its length is taken at once.
int kaDeclAF::ContentsFromString(const char *str) {
	kaLexer src;
	src.LoadMemory(str, static_cast<int>(strlen(str)), "kaDeclAF::ContentsFromString");
	src.SetFlags(DECL_LEXER_FLAGS | LEXER_NO_ERRORS | LEXER_NO_WARNINGS);
	int c = 0;
	kaToken token;
	while (src.ReadToken(&token)) {
		if (token.Icmp("none") == 0) {
			c = 0;
		} else if (token == ",") {
			continue;
		} else if (const int bit = FigureContentsBit(token.c_str())) {
			c |= bit;
		} else {
			break;
		}
	}
	return c;
}

// Writes the names in the order of figureContentsNames, whatever order the text had, and "none"
// for an empty result, which ContentsFromString reads back as 0. Bits without a figure name are
// left out, among them the one ParseBody adds to each clip mask. The returned pointer belongs to
// str and lasts only until str changes.
const char *kaDeclAF::ContentsToString(const int contents, kaStr &str) {
	str.Empty();
	for (const char *name : figureContentsNames) {
		if ((contents & ContentsBit(name)) != 0) {
			if (str.Length() > 0) {
				str += ", ";
			}
			str += name;
		}
	}
	if (str.Length() == 0) {
		str = "none";
	}
	return str.c_str();
}

declAFJointMod_t kaDeclAF::JointModFromString(const char *str) {
	if (kaStr::Icmp(str, "orientation") == 0) {
		return DECL_AF_JOINTMOD_AXIS;
	}
	if (kaStr::Icmp(str, "position") == 0) {
		return DECL_AF_JOINTMOD_ORIGIN;
	}
	if (kaStr::Icmp(str, "both") == 0) {
		return DECL_AF_JOINTMOD_BOTH;
	}
	// Any other word counts as "orientation", without a message.
	return DECL_AF_JOINTMOD_AXIS;
}

const char *kaDeclAF::JointModToString(declAFJointMod_t jointMod) {
	switch (jointMod) {
		case DECL_AF_JOINTMOD_ORIGIN: return "position";
		case DECL_AF_JOINTMOD_BOTH: return "both";
		default: return "orientation";
	}
}

// Gathers the list into one string for ContentsFromString. The list ends at the first name with no
// comma behind it: in "contents solid, corpse friction" the string is "solid,corpse" and
// "friction" is left for the caller's loop. The result replaces c rather than adding to it. It
// returns true in every case, so callers don't test it.
bool kaDeclAF::ParseContents(kaLexer &src, int &c) const {
	kaToken token;
	kaStr str;
	while (src.ReadToken(&token)) {
		str += token;
		if (!src.CheckTokenString(",")) {
			break;
		}
		str += ",";
	}
	c = ContentsFromString(str.c_str());
	return true;
}

bool kaDeclAF::ParseBody(kaLexer &src) {
	kaDeclAF_Body *body = new kaDeclAF_Body;
	// Appended before anything can fail, so that the early returns below need no cleanup: the list
	// already owns the body.
	bodies.Append(body);
	body->SetDefault(this);

	kaToken token;
	if (!src.ExpectTokenType(TOKEN_STRING, 0, &token) || !src.ExpectTokenString("{")) {
		return false;
	}
	body->name = token;
	// "world" is the name a constraint uses for an end that is not attached to a body of the
	// figure, so a body of that name could not be told from it.
	if (body->name.Icmp("origin") == 0 || body->name.Icmp("world") == 0) {
		src.Error("a body may not be named \"origin\" or \"world\"");
		return false;
	}

	// SetDefault has already filled jointName with "origin", so the field can't show whether the
	// block named a joint. This flag can.
	bool hasJoint = false;
	while (src.ReadToken(&token)) {
		if (token.Icmp("model") == 0) {
			if (!src.ExpectTokenType(TOKEN_NAME, 0, &token)) {
				return false;
			}
			const bool box = token.Icmp("box") == 0;
			const bool octahedron = token.Icmp("octahedron") == 0;
			const bool dodecahedron = token.Icmp("dodecahedron") == 0;
			const bool cylinder = token.Icmp("cylinder") == 0;
			const bool cone = token.Icmp("cone") == 0;
			const bool bone = token.Icmp("bone") == 0;
			if (token.Icmp("custom") == 0) {
				src.Error("custom models not yet implemented");
				return false;
			}
			if (!box && !octahedron && !dodecahedron && !cylinder && !cone && !bone) {
				src.Error("unkown model type %s", token.c_str());
				return false;
			}
			// Only the six names accepted above get here, so the last case must be bone. These
			// numbers are what modelType holds from now on; 1 is also written by SetDefault.
			body->modelType = box ? 1 : octahedron ? 2 : dodecahedron ? 3 : cylinder ? 4 : cone ? 5 : 6;
			if (!src.ExpectTokenString("(") || !body->v1.Parse(src) || !src.ExpectTokenString(",") ||
			    !body->v2.Parse(src)) {
				return false;
			}
			// Two vectors are common to all shapes; some take a third argument. "cylinder( ( -2,
			// -2, -8 ), ( 2, 2, 8 ), 6 )" sets numSides to 6, and "bone( joint( "a" ), joint( "b"
			// ), 4 )" sets width to 4. For the other shapes the closing parenthesis must follow
			// the second vector.
			if (cylinder || cone) {
				if (!src.ExpectTokenString(",") || !ReadInt(src, body->numSides)) {
					return false;
				}
			} else if (bone) {
				if (!src.ExpectTokenString(",") || !ReadFloat(src, body->width)) {
					return false;
				}
			}
			if (!src.ExpectTokenString(")")) {
				return false;
			}
		} else if (token.Icmp("origin") == 0) {
			if (!body->origin.Parse(src)) {
				return false;
			}
		} else if (token.Icmp("angles") == 0) {
			// Only the numbers count: no sign in front, no joints.
			kaAFVector angles;
			if (!ReadVector(src, angles, false)) {
				return false;
			}
			body->angles.Set(angles.vec.x, angles.vec.y, angles.vec.z);
		} else if (token.Icmp("joint") == 0) {
			if (!ReadQuoted(src, body->jointName)) {
				return false;
			}
			hasJoint = true;
		} else if (token.Icmp("mod") == 0) {
			if (!src.ExpectAnyToken(&token)) {
				return false;
			}
			body->jointMod = JointModFromString(token.c_str());
		} else if (token.Icmp("density") == 0) {
			if (!ReadFloat(src, body->density)) {
				return false;
			}
		} else if (token.Icmp("inertiaScale") == 0) {
			const bool erredBefore = src.HadError();
			// Two signs of failure are checked: the return value, and an error recorded during
			// this read, judged against erredBefore as in ReadFloat.
			if (!src.Parse1DMatrix(9, body->inertiaScale.ToFloatPtr()) || (!erredBefore && src.HadError())) {
				return false;
			}
		} else if (token.Icmp("friction") == 0) {
			float friction[3];
			if (!ReadFloatList(src, friction, 3)) {
				return false;
			}
			body->linearFriction = friction[0];
			body->angularFriction = friction[1];
			body->contactFriction = friction[2];
		} else if (token.Icmp("contents") == 0) {
			ParseContents(src, body->contents);
		} else if (token.Icmp("clipMask") == 0) {
			ParseContents(src, body->clipMask);
		} else if (token.Icmp("selfCollision") == 0) {
			if (!ReadBool(src, body->selfCollision)) {
				return false;
			}
		} else if (token.Icmp("containedjoints") == 0) {
			if (!ReadQuoted(src, body->containedJoints)) {
				return false;
			}
		} else if (token.Icmp("frictionDirection") == 0) {
			if (!body->frictionDirection.Parse(src)) {
				return false;
			}
		} else if (token.Icmp("contactMotorDirection") == 0) {
			if (!body->contactMotorDirection.Parse(src)) {
				return false;
			}
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in body", token.c_str());
			return false;
		}
	}

	if (body->modelType == 0) {
		src.Error("no model set for body");
		return false;
	}
	if (!hasJoint) {
		src.Error("no joint set for body");
		return false;
	}
	// Added after the loop because a "clipMask" keyword replaces the whole mask and would drop the
	// bit if it were set earlier. The mask in the settings doesn't carry it; each body gets its
	// own here.
	body->clipMask |= moveableClipBit;
	return true;
}

// The opening shared by all constraint blocks: creates the constraint with its defaults, then
// reads the quoted name and the brace. Null means the opening was malformed; the object is in the
// list by then, so the caller just returns false and has nothing to delete.
kaDeclAF_Constraint *kaDeclAF::StartConstraint(kaLexer &src, declAFConstraintType_t type) {
	kaDeclAF_Constraint *constraint = new kaDeclAF_Constraint;
	constraint->SetDefault(this);
	constraints.Append(constraint);

	kaToken token;
	if (!src.ExpectTokenType(TOKEN_STRING, 0, &token) || !src.ExpectTokenString("{")) {
		return nullptr;
	}
	constraint->type = type;
	constraint->name = token;
	// Every type but the fixed one has a "friction" keyword. Those start at 0.5 here, in place of
	// the value SetDefault took from the settings, until their block writes one.
	if (type != DECL_AF_CONSTRAINT_FIXED) {
		constraint->limit = kaDeclAF_Constraint::LIMIT_NONE;
		constraint->friction = 0.5f;
	}
	return constraint;
}

// Reads "body1" and "body2"; true when the keyword was one of them, ok false when its value failed.
static bool ParseConstraintBody(kaLexer &src, const kaToken &token, kaDeclAF_Constraint &c, bool &ok) {
	// ok is written only when the keyword matches, so the callers set it to true before each call.
	// A false return lets their else-if chain go on to the other keywords.
	if (token.Icmp("body1") == 0) {
		ok = ReadQuoted(src, c.body1);
		return true;
	}
	if (token.Icmp("body2") == 0) {
		ok = ReadQuoted(src, c.body2);
		return true;
	}
	return false;
}

bool kaDeclAF::ParseFixed(kaLexer &src) {
	kaDeclAF_Constraint *c = StartConstraint(src, DECL_AF_CONSTRAINT_FIXED);
	if (c == nullptr) {
		return false;
	}
	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok = true;
		if (ParseConstraintBody(src, token, *c, ok)) {
			if (!ok) {
				return false;
			}
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in fixed constraint", token.c_str());
			return false;
		}
	}
	return true;
}

bool kaDeclAF::ParseBallAndSocketJoint(kaLexer &src) {
	kaDeclAF_Constraint *c = StartConstraint(src, DECL_AF_CONSTRAINT_BALLANDSOCKETJOINT);
	if (c == nullptr) {
		return false;
	}
	// Clears the (0, 0, -1) that SetDefault gave the shaft. In this joint shaft[0] then gets a
	// value only from one of the two limits.
	c->anchor.vec.Zero();
	c->shaft[0].vec.Zero();
	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok = true;
		// The empty branch is intended: the keyword has been consumed, and ok carries its result
		// to the test after the chain.
		if (ParseConstraintBody(src, token, *c, ok)) {
		} else if (token.Icmp("anchor") == 0) {
			ok = c->anchor.Parse(src);
		} else if (token.Icmp("conelimit") == 0) {
			c->limit = kaDeclAF_Constraint::LIMIT_CONE;
			// Axis, angle, shaft, in that order. "conelimit ( 0, 0, -1 ), 30, ( 0, 0, 1 )" puts 30
			// in limitAngles[0] and leaves the other two angles as they were.
			ok = c->limitAxis.Parse(src) && src.ExpectTokenString(",") && ReadFloat(src, c->limitAngles[0]) &&
			     src.ExpectTokenString(",") && c->shaft[0].Parse(src);
		} else if (token.Icmp("pyramidlimit") == 0) {
			// Both kinds of limit share limitAxis, limitAngles and shaft[0], so when a block
			// writes two limits the later one sets the kind and overwrites what it reads.
			c->limit = kaDeclAF_Constraint::LIMIT_PYRAMID;
			ok = c->limitAxis.Parse(src) && src.ExpectTokenString(",") && ReadFloatList(src, c->limitAngles, 3) &&
			     src.ExpectTokenString(",") && c->shaft[0].Parse(src);
		} else if (token.Icmp("friction") == 0) {
			ok = ReadFloat(src, c->friction);
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in ball and socket joint", token.c_str());
			return false;
		}
		if (!ok) {
			return false;
		}
	}
	return true;
}

bool kaDeclAF::ParseUniversalJoint(kaLexer &src) {
	kaDeclAF_Constraint *c = StartConstraint(src, DECL_AF_CONSTRAINT_UNIVERSALJOINT);
	if (c == nullptr) {
		return false;
	}
	// Both default shafts are cleared, so their directions come only from the "shafts" keyword.
	// The limits of this joint therefore end after their numbers, without the shaft that the ball
	// and socket joint expects there.
	c->anchor.vec.Zero();
	c->shaft[0].vec.Zero();
	c->shaft[1].vec.Zero();
	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok = true;
		if (ParseConstraintBody(src, token, *c, ok)) {
		} else if (token.Icmp("anchor") == 0) {
			ok = c->anchor.Parse(src);
		} else if (token.Icmp("shafts") == 0) {
			ok = c->shaft[0].Parse(src) && src.ExpectTokenString(",") && c->shaft[1].Parse(src);
		} else if (token.Icmp("conelimit") == 0) {
			c->limit = kaDeclAF_Constraint::LIMIT_CONE;
			ok = c->limitAxis.Parse(src) && src.ExpectTokenString(",") && ReadFloat(src, c->limitAngles[0]);
		} else if (token.Icmp("pyramidlimit") == 0) {
			c->limit = kaDeclAF_Constraint::LIMIT_PYRAMID;
			ok = c->limitAxis.Parse(src) && src.ExpectTokenString(",") && ReadFloatList(src, c->limitAngles, 3);
		} else if (token.Icmp("friction") == 0) {
			ok = ReadFloat(src, c->friction);
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in universal joint", token.c_str());
			return false;
		}
		if (!ok) {
			return false;
		}
	}
	return true;
}

bool kaDeclAF::ParseHinge(kaLexer &src) {
	kaDeclAF_Constraint *c = StartConstraint(src, DECL_AF_CONSTRAINT_HINGE);
	if (c == nullptr) {
		return false;
	}
	// The default axis (1, 0, 0) is dropped as well: a hinge that writes no "axis" has a zero one.
	c->anchor.vec.Zero();
	c->axis.vec.Zero();
	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok = true;
		if (ParseConstraintBody(src, token, *c, ok)) {
		} else if (token.Icmp("anchor") == 0) {
			ok = c->anchor.Parse(src);
		} else if (token.Icmp("axis") == 0) {
			ok = c->axis.Parse(src);
		} else if (token.Icmp("limit") == 0) {
			// A hinge marks its limit with LIMIT_CONE too, but fills all three angles where a cone
			// limit fills only the first. Code that reads limitAngles has to look at the
			// constraint's type as well as at limit.
			c->limit = kaDeclAF_Constraint::LIMIT_CONE;
			ok = ReadFloatList(src, c->limitAngles, 3);
		} else if (token.Icmp("friction") == 0) {
			ok = ReadFloat(src, c->friction);
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in hinge", token.c_str());
			return false;
		}
		if (!ok) {
			return false;
		}
	}
	return true;
}

bool kaDeclAF::ParseSlider(kaLexer &src) {
	kaDeclAF_Constraint *c = StartConstraint(src, DECL_AF_CONSTRAINT_SLIDER);
	if (c == nullptr) {
		return false;
	}
	// Nothing is cleared here, unlike in the hinge: without an "axis" keyword the slider keeps (1,
	// 0, 0) from SetDefault.
	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok = true;
		if (ParseConstraintBody(src, token, *c, ok)) {
		} else if (token.Icmp("axis") == 0) {
			ok = c->axis.Parse(src);
		} else if (token.Icmp("friction") == 0) {
			ok = ReadFloat(src, c->friction);
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in slider", token.c_str());
			return false;
		}
		if (!ok) {
			return false;
		}
	}
	return true;
}

bool kaDeclAF::ParseSpring(kaLexer &src) {
	kaDeclAF_Constraint *c = StartConstraint(src, DECL_AF_CONSTRAINT_SPRING);
	if (c == nullptr) {
		return false;
	}
	// Pairs a keyword with the float member it fills, so that one branch below serves all plain
	// numbers. A further number needs only a new row.
	struct number_t {
		const char *keyword;
		float kaDeclAF_Constraint::*field;
	};
	static const number_t numbers[] = {
	    {"friction", &kaDeclAF_Constraint::friction},     {"stretch", &kaDeclAF_Constraint::stretch},
	    {"compress", &kaDeclAF_Constraint::compress},     {"damping", &kaDeclAF_Constraint::damping},
	    {"restLength", &kaDeclAF_Constraint::restLength}, {"minLength", &kaDeclAF_Constraint::minLength},
	    {"maxLength", &kaDeclAF_Constraint::maxLength},
	};
	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok = true;
		const number_t *number = nullptr;
		// Looked up before the chain; number stays null for a word outside the table, and the
		// chain then treats it as another keyword or an error.
		for (const number_t &n : numbers) {
			if (token.Icmp(n.keyword) == 0) {
				number = &n;
			}
		}
		if (ParseConstraintBody(src, token, *c, ok)) {
		} else if (token.Icmp("anchor1") == 0) {
			// The first end is stored in the same anchor field that the other joints use; only a
			// spring fills anchor2 from its text.
			ok = c->anchor.Parse(src);
		} else if (token.Icmp("anchor2") == 0) {
			ok = c->anchor2.Parse(src);
		} else if (number != nullptr) {
			ok = ReadFloat(src, c->*number->field);
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in spring", token.c_str());
			return false;
		}
		if (!ok) {
			return false;
		}
	}
	return true;
}

bool kaDeclAF::ParseSettings(kaLexer &src) {
	if (!src.ExpectTokenString("{")) {
		return false;
	}
	struct number_t {
		const char *keyword;
		float kaDeclAF::*field;
	};
	static const number_t numbers[] = {
	    {"totalMass", &kaDeclAF::totalMass},         {"noMoveTime", &kaDeclAF::noMoveTime},
	    {"noMoveTranslation", &kaDeclAF::noMoveTranslation}, {"noMoveRotation", &kaDeclAF::noMoveRotation},
	    {"minMoveTime", &kaDeclAF::minMoveTime},     {"maxMoveTime", &kaDeclAF::maxMoveTime},
	};
	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok = true;
		const number_t *number = nullptr;
		for (const number_t &n : numbers) {
			if (token.Icmp(n.keyword) == 0) {
				number = &n;
			}
		}
		// Still part of the syntax, but without effect: the quoted value is read so that the loop
		// can go on with the next keyword, and is then dropped.
		if (token.Icmp("mesh") == 0 || token.Icmp("anim") == 0) {
			kaStr ignored;
			ok = ReadQuoted(src, ignored);
		} else if (token.Icmp("model") == 0) {
			ok = ReadQuoted(src, model);
		} else if (token.Icmp("skin") == 0) {
			ok = ReadQuoted(src, skin);
		} else if (token.Icmp("friction") == 0) {
			float friction[3];
			ok = ReadFloatList(src, friction, 3);
			if (ok) {
				defaultLinearFriction = friction[0];
				defaultAngularFriction = friction[1];
				defaultContactFriction = friction[2];
				// The fourth number is optional and applies to constraints. "friction 0.01, 0.01,
				// 0.8" leaves their friction alone, while a further ", 0.3" sets it to 0.3.
				if (src.CheckTokenString(",")) {
					ok = ReadFloat(src, defaultConstraintFriction);
				}
			}
		} else if (token.Icmp("suspendSpeed") == 0) {
			float speed[4];
			ok = ReadFloatList(src, speed, 4);
			if (ok) {
				// Two velocities, then two accelerations: "20, 30, 40, 60" gives velocities 20 and
				// 30 and accelerations 40 and 60. The local array keeps the members untouched if
				// the list is incomplete.
				suspendVelocity[0] = speed[0];
				suspendVelocity[1] = speed[1];
				suspendAcceleration[0] = speed[2];
				suspendAcceleration[1] = speed[3];
			}
		} else if (number != nullptr) {
			ok = ReadFloat(src, this->*number->field);
		} else if (token.Icmp("contents") == 0) {
			ParseContents(src, contents);
		} else if (token.Icmp("clipMask") == 0) {
			ParseContents(src, clipMask);
		} else if (token.Icmp("selfCollision") == 0) {
			ok = ReadBool(src, selfCollision);
		} else if (token.Icmp("fastEval") == 0) {
			if (!src.ReadToken(&token)) {
				return false;
			}
			if (token == "1" || token.Icmp("true") == 0) {
				fastEval = true;
			} else if (token == "0" || token.Icmp("false") == 0) {
				fastEval = false;
			} else {
				// The value may be left out, and the bare word means true. In "fastEval contents
				// corpse" the token "contents" is no value, so it goes back to the lexer and the
				// loop reads it as the next keyword; a closing brace is put back in the same way.
				src.UnreadToken(&token);
				fastEval = true;
			}
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown token %s in settings", token.c_str());
			return false;
		}
		if (!ok) {
			return false;
		}
	}
	return true;
}

bool kaDeclAF::Parse(const char *text, const int textLength) {
	// The third argument is ignored by the other overload, so both do the same.
	return Parse(text, textLength, false);
}

bool kaDeclAF::Parse(const char *text, const int textLength, bool /*noCaching*/) {
	// The block parsers only append, so without this a second parse would add to the bodies and
	// constraints of the first.
	FreeData();

	kaLexer src;
	// The loop below has no case for an opening brace, so the lexer must already stand behind it
	// when this returns.
	DeclStartBody(src, *this, text, textLength);

	kaToken token;
	while (src.ReadToken(&token)) {
		bool ok;
		if (token.Icmp("settings") == 0) {
			ok = ParseSettings(src);
		} else if (token.Icmp("body") == 0) {
			ok = ParseBody(src);
		} else if (token.Icmp("fixed") == 0) {
			ok = ParseFixed(src);
		} else if (token.Icmp("ballAndSocketJoint") == 0) {
			ok = ParseBallAndSocketJoint(src);
		} else if (token.Icmp("universalJoint") == 0) {
			ok = ParseUniversalJoint(src);
		} else if (token.Icmp("hinge") == 0) {
			ok = ParseHinge(src);
		} else if (token.Icmp("slider") == 0) {
			ok = ParseSlider(src);
		} else if (token.Icmp("spring") == 0) {
			ok = ParseSpring(src);
		} else if (token == "}") {
			break;
		} else {
			src.Error("unknown keyword %s", token.c_str());
			ok = false;
		}
		// One failed block gives up the whole figure, including the blocks read before it.
		if (!ok) {
			MakeDefault();
			return false;
		}
	}

	// Each name repeated is reported once, against its first holder: a file repeating one name
	// many times must not cost a report for every pair.
	std::unordered_map<std::string, int> seen;
	// emplace leaves an existing entry alone and reports false, so three bodies named "arm" give
	// two errors, at the second and the third. From here on errors are only reported: Parse still
	// returns true.
	for (int i = 0; i < bodies.Num(); i++) {
		if (!seen.emplace(bodies[i]->name.c_str(), i).second) {
			src.Error("two bodies with the same name \"%s\"", bodies[i]->name.c_str());
		}
	}
	// Cleared so that a constraint may have the same name as a body.
	seen.clear();
	for (int i = 0; i < constraints.Num(); i++) {
		if (!seen.emplace(constraints[i]->name.c_str(), i).second) {
			src.Error("two constraints with the same name \"%s\"", constraints[i]->name.c_str());
		}
	}
	for (int i = 0; i < constraints.Num(); i++) {
		if (constraints[i]->body1.Length() == 0) {
			src.Error("no valid body1 specified for constraint '%s'", constraints[i]->name.c_str());
		}
		if (constraints[i]->body2.Length() == 0) {
			src.Error("no valid body2 specified for constraint '%s'", constraints[i]->name.c_str());
		}
	}
	// The body on the model's origin goes first.
	for (int i = 0; i < bodies.Num(); i++) {
		if (bodies[i]->jointName == "origin") {
			// A swap, not a shift: bodies on the joints spine, pelvis, origin end up as origin,
			// pelvis, spine. Constraints name their bodies instead of indexing them, so the move
			// doesn't affect them. Only the first body on "origin" is moved.
			if (i != 0) {
				kaDeclAF_Body *first = bodies[0];
				bodies[0] = bodies[i];
				bodies[i] = first;
			}
			break;
		}
	}
	return true;
}

// Call it after Parse, with the pose the figure is to be placed in. Only the vec of each vector
// changes, so the parsed text's meaning is kept and another pose can be applied later. A body's
// angles are plain numbers and need no resolving. Warnings about unknown joints carry this
// declaration's name.
void kaDeclAF::Finish(const getJointTransform_t GetJointTransform, const kaJointMat *frame, void *model) const {
	const char *name = GetName();
	for (int i = 0; i < bodies.Num(); i++) {
		const kaDeclAF_Body *body = bodies[i];
		body->v1.Finish(name, GetJointTransform, frame, model);
		body->v2.Finish(name, GetJointTransform, frame, model);
		body->origin.Finish(name, GetJointTransform, frame, model);
		body->frictionDirection.Finish(name, GetJointTransform, frame, model);
		body->contactMotorDirection.Finish(name, GetJointTransform, frame, model);
	}
	for (int i = 0; i < constraints.Num(); i++) {
		const kaDeclAF_Constraint *c = constraints[i];
		c->anchor.Finish(name, GetJointTransform, frame, model);
		c->anchor2.Finish(name, GetJointTransform, frame, model);
		c->shaft[0].Finish(name, GetJointTransform, frame, model);
		c->shaft[1].Finish(name, GetJointTransform, frame, model);
		c->axis.Finish(name, GetJointTransform, frame, model);
		c->limitAxis.Finish(name, GetJointTransform, frame, model);
	}
}
