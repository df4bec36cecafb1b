#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "engine/decls/DeclAF.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "engine/common/Common.h"

// Writing a figure back as text, and the edits an articulated-figure editor makes before it saves.

namespace {

void AppendFloats(kaStr &out, const char *fmt, ...) KA_PRINTF_FORMAT(2, 3);
void AppendFloats(kaStr &out, const char *fmt, ...) {
	char buffer[2048];
	va_list args;
	va_start(args, fmt);
	const int length = FS_WriteFloatString(buffer, sizeof(buffer), fmt, args);
	va_end(args);
	out.Append(buffer, length);
}

// The declaration lexer has no escapes: a quote or a line break inside a name would end the string
// and let the rest be read as figure text, so such a name is not written at all.
bool AppendQuoted(kaStr &out, const char *text) {
	for (const char *p = text; *p != '\0'; p++) {
		const unsigned char c = static_cast<unsigned char>(*p);
		if (c == '"' || c < 0x20 || c == 0x7f) {
			common->Warning("kaDeclAF: can't write the name '%s' into a figure.", text);
			return false;
		}
	}
	out += '"';
	out += text;
	out += '"';
	return true;
}

// A line of one quoted text: prefix "text" suffix.
bool AppendQuotedLine(kaStr &out, const char *prefix, const kaStr &text, const char *suffix = "\n") {
	out += prefix;
	if (!AppendQuoted(out, text.c_str())) {
		return false;
	}
	out += suffix;
	return true;
}

// The declaration name on the header line: bare when it reads back as that one token.
bool AppendDeclName(kaStr &out, const char *name) {
	std::string written;
	if (!DeclWritableName(name, written)) {
		common->Warning("kaDeclAF: can't write the name '%s' into a figure.", name);
		return false;
	}
	out += written.c_str();
	return true;
}

bool AppendVectorLine(kaStr &out, const char *prefix, const kaAFVector &v) {
	out += prefix;
	if (!v.Write(out)) {
		return false;
	}
	out += "\n";
	return true;
}

// A direction of zero coordinates is the default and is left out; one given by joints is kept
// whatever it last resolved to.
bool IsDefaultDirection(const kaAFVector &v) {
	return v.type == kaAFVector::VEC_COORDS && v.vec.x == 0.0f && v.vec.y == 0.0f && v.vec.z == 0.0f;
}

bool Finite(float v) {
	return std::isfinite(v);
}

bool Finite(const kaAFVector &v) {
	return v.type != kaAFVector::VEC_COORDS || (Finite(v.vec.x) && Finite(v.vec.y) && Finite(v.vec.z));
}

// An infinite or undefined number would be written as a word the reader refuses, and the figure
// would be lost at its next read.
bool AllFinite(const kaDeclAF &af) {
	const float settings[] = {af.defaultLinearFriction, af.defaultAngularFriction, af.defaultContactFriction,
	                          af.defaultConstraintFriction, af.totalMass, af.suspendVelocity[0],
	                          af.suspendVelocity[1], af.suspendAcceleration[0], af.suspendAcceleration[1],
	                          af.noMoveTime, af.noMoveTranslation, af.noMoveRotation, af.minMoveTime,
	                          af.maxMoveTime};
	for (const float v : settings) {
		if (!Finite(v)) {
			return false;
		}
	}
	for (const kaDeclAF_Body *b : af.bodies) {
		const float numbers[] = {b->width, b->density, b->angles.pitch, b->angles.yaw, b->angles.roll,
		                         b->linearFriction, b->angularFriction, b->contactFriction};
		for (const float v : numbers) {
			if (!Finite(v)) {
				return false;
			}
		}
		for (int i = 0; i < 9; i++) {
			if (!Finite(b->inertiaScale.ToFloatPtr()[i])) {
				return false;
			}
		}
		if (!Finite(b->v1) || !Finite(b->v2) || !Finite(b->origin) || !Finite(b->frictionDirection) ||
		    !Finite(b->contactMotorDirection)) {
			return false;
		}
	}
	for (const kaDeclAF_Constraint *c : af.constraints) {
		const float numbers[] = {c->friction,  c->stretch,   c->compress,  c->damping,        c->restLength,
		                         c->minLength, c->maxLength, c->limitAngles[0], c->limitAngles[1], c->limitAngles[2]};
		for (const float v : numbers) {
			if (!Finite(v)) {
				return false;
			}
		}
		if (!Finite(c->anchor) || !Finite(c->anchor2) || !Finite(c->shaft[0]) || !Finite(c->shaft[1]) ||
		    !Finite(c->axis) || !Finite(c->limitAxis)) {
			return false;
		}
	}
	return true;
}

} // namespace

bool kaAFVector::Write(kaStr &out) const {
	if (negate) {
		out += "-";
	}
	switch (type) {
		case VEC_COORDS: {
			// The sign stands in front, so the coordinates are written as they were read.
			const kaVec3 written = negate ? -vec : vec;
			AppendFloats(out, "( %f, %f, %f )", written.x, written.y, written.z);
			return true;
		}
		case VEC_JOINT:
			return AppendQuotedLine(out, "joint( ", joint1, " )");
		case VEC_BONECENTER:
		case VEC_BONEDIR:
			return AppendQuotedLine(out, type == VEC_BONECENTER ? "bonecenter( " : "bonedir( ", joint1, ", ") &&
			       AppendQuotedLine(out, "", joint2, " )");
		default:
			return true;
	}
}

const char *kaAFVector::ToString(kaStr &str, const int precision) const {
	const int decimals = precision < 0 ? 0 : (precision > 9 ? 9 : precision);
	switch (type) {
		case VEC_COORDS: {
			const kaVec3 shown = negate ? -vec : vec;
			char buffer[256];
			snprintf(buffer, sizeof(buffer), "%s( %.*f, %.*f, %.*f )", negate ? "-" : "", decimals,
			         static_cast<double>(shown.x), decimals, static_cast<double>(shown.y), decimals,
			         static_cast<double>(shown.z));
			// Beyond the buffer only a huge coordinate's digits are cut; display text only.
			str = buffer;
			break;
		}
		case VEC_JOINT:
		case VEC_BONECENTER:
		case VEC_BONEDIR: {
			// Display text: the names are shown as they are, even those a file cannot hold.
			str = negate ? "-" : "";
			str += type == VEC_JOINT ? "joint( \"" : (type == VEC_BONECENTER ? "bonecenter( \"" : "bonedir( \"");
			str += joint1;
			if (type != VEC_JOINT) {
				str += "\", \"";
				str += joint2;
			}
			str += "\" )";
			break;
		}
		default:
			break;
	}
	return str.c_str();
}

bool kaDeclAF::WriteSettings(kaStr &out) const {
	kaStr str;
	out += "\nsettings {\n";
	if (!AppendQuotedLine(out, "\tmodel ", model) || !AppendQuotedLine(out, "\tskin ", skin)) {
		return false;
	}
	AppendFloats(out, "\tfriction %f, %f, %f, %f\n", defaultLinearFriction, defaultAngularFriction,
	             defaultContactFriction, defaultConstraintFriction);
	AppendFloats(out, "\tsuspendSpeed %f, %f, %f, %f\n", suspendVelocity[0], suspendVelocity[1],
	             suspendAcceleration[0], suspendAcceleration[1]);
	AppendFloats(out, "\tnoMoveTime %f\n", noMoveTime);
	AppendFloats(out, "\tnoMoveTranslation %f\n", noMoveTranslation);
	AppendFloats(out, "\tnoMoveRotation %f\n", noMoveRotation);
	AppendFloats(out, "\tminMoveTime %f\n", minMoveTime);
	AppendFloats(out, "\tmaxMoveTime %f\n", maxMoveTime);
	AppendFloats(out, "\ttotalMass %f\n", totalMass);
	out += "\tcontents ";
	out += ContentsToString(contents, str);
	out += "\n\tclipMask ";
	out += ContentsToString(clipMask, str);
	out += "\n";
	AppendFloats(out, "\tselfCollision %d\n", selfCollision ? 1 : 0);
	if (fastEval) {
		out += "\tfastEval\n";
	}
	out += "}\n";
	return true;
}

bool kaDeclAF::WriteBody(kaStr &out, const kaDeclAF_Body &body) const {
	kaStr str;
	if (!AppendQuotedLine(out, "\nbody ", body.name, " {\n") || !AppendQuotedLine(out, "\tjoint ", body.jointName)) {
		return false;
	}
	out += "\tmod ";
	out += JointModToString(body.jointMod);
	out += "\n";

	static const char *const modelNames[] = {nullptr, "box", "octahedron", "dodecahedron", "cylinder", "cone", "bone"};
	if (body.modelType >= 1 && body.modelType <= 6) {
		out += "\tmodel ";
		out += modelNames[body.modelType];
		out += "( ";
		if (!body.v1.Write(out)) {
			return false;
		}
		out += ", ";
		if (!body.v2.Write(out)) {
			return false;
		}
		if (body.modelType == 4 || body.modelType == 5) {
			AppendFloats(out, ", %d )\n", body.numSides);
		} else if (body.modelType == 6) {
			AppendFloats(out, ", %f )\n", body.width);
		} else {
			out += " )\n";
		}
	}
	if (!AppendVectorLine(out, "\torigin ", body.origin)) {
		return false;
	}
	if (!body.angles.Compare(ang_zero)) {
		AppendFloats(out, "\tangles ( %f, %f, %f )\n", body.angles.pitch, body.angles.yaw, body.angles.roll);
	}
	AppendFloats(out, "\tdensity %f\n", body.density);
	if (body.inertiaScale != mat3_identity) {
		const float *m = body.inertiaScale.ToFloatPtr();
		AppendFloats(out, "\tinertiaScale (%f %f %f %f %f %f %f %f %f)\n", m[0], m[1], m[2], m[3], m[4], m[5], m[6],
		             m[7], m[8]);
	}
	if (body.linearFriction != -1.0f) {
		AppendFloats(out, "\tfriction %f, %f, %f\n", body.linearFriction, body.angularFriction, body.contactFriction);
	}
	out += "\tcontents ";
	out += ContentsToString(body.contents, str);
	out += "\n\tclipMask ";
	out += ContentsToString(body.clipMask, str);
	out += "\n";
	AppendFloats(out, "\tselfCollision %d\n", body.selfCollision ? 1 : 0);
	if (!IsDefaultDirection(body.frictionDirection) &&
	    !AppendVectorLine(out, "\tfrictionDirection ", body.frictionDirection)) {
		return false;
	}
	if (!IsDefaultDirection(body.contactMotorDirection) &&
	    !AppendVectorLine(out, "\tcontactMotorDirection ", body.contactMotorDirection)) {
		return false;
	}
	if (!AppendQuotedLine(out, "\tcontainedJoints ", body.containedJoints)) {
		return false;
	}
	out += "}\n";
	return true;
}

bool kaDeclAF::WriteConstraint(kaStr &out, const kaDeclAF_Constraint &c) const {
	static const char *const headers[] = {nullptr,   "\nfixed ", "\nballAndSocketJoint ", "\nuniversalJoint ",
	                                      "\nhinge ", "\nslider ", "\nspring "};
	if (c.type < DECL_AF_CONSTRAINT_FIXED || c.type > DECL_AF_CONSTRAINT_SPRING) {
		common->Warning("kaDeclAF: constraint '%s' of '%s' has no kind that can be written.", c.name.c_str(),
		                GetName());
		return false;
	}
	if (!AppendQuotedLine(out, headers[c.type], c.name, " {\n") || !AppendQuotedLine(out, "\tbody1 ", c.body1) ||
	    !AppendQuotedLine(out, "\tbody2 ", c.body2)) {
		return false;
	}
	bool ok = true;
	switch (c.type) {
		case DECL_AF_CONSTRAINT_BALLANDSOCKETJOINT:
			ok = AppendVectorLine(out, "\tanchor ", c.anchor);
			AppendFloats(out, "\tfriction %f\n", c.friction);
			if (ok && c.limit == kaDeclAF_Constraint::LIMIT_CONE) {
				out += "\tconeLimit ";
				ok = c.limitAxis.Write(out);
				AppendFloats(out, ", %f, ", c.limitAngles[0]);
				ok = ok && AppendVectorLine(out, "", c.shaft[0]);
			} else if (ok && c.limit == kaDeclAF_Constraint::LIMIT_PYRAMID) {
				out += "\tpyramidLimit ";
				ok = c.limitAxis.Write(out);
				AppendFloats(out, ", %f, %f, %f, ", c.limitAngles[0], c.limitAngles[1], c.limitAngles[2]);
				ok = ok && AppendVectorLine(out, "", c.shaft[0]);
			}
			break;
		case DECL_AF_CONSTRAINT_UNIVERSALJOINT:
			ok = AppendVectorLine(out, "\tanchor ", c.anchor);
			out += "\tshafts ";
			ok = ok && c.shaft[0].Write(out);
			out += ", ";
			ok = ok && AppendVectorLine(out, "", c.shaft[1]);
			AppendFloats(out, "\tfriction %f\n", c.friction);
			if (ok && c.limit == kaDeclAF_Constraint::LIMIT_CONE) {
				out += "\tconeLimit ";
				ok = c.limitAxis.Write(out);
				AppendFloats(out, ", %f\n", c.limitAngles[0]);
			} else if (ok && c.limit == kaDeclAF_Constraint::LIMIT_PYRAMID) {
				out += "\tpyramidLimit ";
				ok = c.limitAxis.Write(out);
				AppendFloats(out, ", %f, %f, %f\n", c.limitAngles[0], c.limitAngles[1], c.limitAngles[2]);
			}
			break;
		case DECL_AF_CONSTRAINT_HINGE:
			ok = AppendVectorLine(out, "\tanchor ", c.anchor) && AppendVectorLine(out, "\taxis ", c.axis);
			AppendFloats(out, "\tfriction %f\n", c.friction);
			if (c.limit == kaDeclAF_Constraint::LIMIT_CONE) {
				AppendFloats(out, "\tlimit %f, %f, %f\n", c.limitAngles[0], c.limitAngles[1], c.limitAngles[2]);
			}
			break;
		case DECL_AF_CONSTRAINT_SLIDER:
			ok = AppendVectorLine(out, "\taxis ", c.axis);
			AppendFloats(out, "\tfriction %f\n", c.friction);
			break;
		case DECL_AF_CONSTRAINT_SPRING:
			ok = AppendVectorLine(out, "\tanchor1 ", c.anchor) && AppendVectorLine(out, "\tanchor2 ", c.anchor2);
			AppendFloats(out, "\tfriction %f\n", c.friction);
			AppendFloats(out, "\tstretch %f\n", c.stretch);
			AppendFloats(out, "\tcompress %f\n", c.compress);
			AppendFloats(out, "\tdamping %f\n", c.damping);
			AppendFloats(out, "\trestLength %f\n", c.restLength);
			AppendFloats(out, "\tminLength %f\n", c.minLength);
			AppendFloats(out, "\tmaxLength %f\n", c.maxLength);
			break;
		default:
			break;
	}
	if (!ok) {
		return false;
	}
	out += "}\n";
	return true;
}

bool kaDeclAF::RebuildTextSource() {
	if (!AllFinite(*this)) {
		common->Warning("kaDeclAF: '%s' holds a number that cannot be written.", GetName());
		return false;
	}
	kaStr out;
	out += "\n\n/*\n"
	       "\tGenerated by the Articulated Figure Editor.\n"
	       "\tDo not edit directly but launch the game and type 'editAFs' on the console.\n"
	       "*/\n";
	out += "\narticulatedFigure ";
	if (!AppendDeclName(out, GetName())) {
		return false;
	}
	out += " {\n";
	if (!WriteSettings(out)) {
		return false;
	}
	for (int i = 0; i < bodies.Num(); i++) {
		if (!WriteBody(out, *bodies[i])) {
			return false;
		}
	}
	for (int i = 0; i < constraints.Num(); i++) {
		if (!WriteConstraint(out, *constraints[i])) {
			return false;
		}
	}
	out += "\n}";
	SetText(out.c_str());
	return true;
}

bool kaDeclAF::Save() {
	// A figure whose text could not be rebuilt or written keeps its unsaved changes marked.
	if (!RebuildTextSource() || !ReplaceSourceFileText()) {
		return false;
	}
	modified = false;
	return true;
}

void kaDeclAF::NewBody(const char *name) {
	kaDeclAF_Body *body = new kaDeclAF_Body;
	body->SetDefault(this);
	body->name = name != nullptr ? name : "";
	bodies.Append(body);
}

void kaDeclAF::RenameBody(const char *oldName, const char *newName) {
	if (oldName == nullptr || newName == nullptr) {
		return;
	}
	for (int i = 0; i < bodies.Num(); i++) {
		if (bodies[i]->name.Icmp(oldName) == 0) {
			bodies[i]->name = newName;
			break;
		}
	}
	for (int i = 0; i < constraints.Num(); i++) {
		if (constraints[i]->body1.Icmp(oldName) == 0) {
			constraints[i]->body1 = newName;
		} else if (constraints[i]->body2.Icmp(oldName) == 0) {
			constraints[i]->body2 = newName;
		}
	}
}

void kaDeclAF::DeleteBody(const char *name) {
	if (name == nullptr) {
		return;
	}
	for (int i = 0; i < bodies.Num(); i++) {
		if (bodies[i]->name.Icmp(name) == 0) {
			delete bodies[i];
			bodies.RemoveIndex(i);
			break;
		}
	}
	for (int i = 0; i < constraints.Num(); i++) {
		if (constraints[i]->body1.Icmp(name) == 0 || constraints[i]->body2.Icmp(name) == 0) {
			delete constraints[i];
			constraints.RemoveIndex(i);
			i--;
		}
	}
}

void kaDeclAF::NewConstraint(const char *name) {
	kaDeclAF_Constraint *constraint = new kaDeclAF_Constraint;
	constraint->SetDefault(this);
	constraint->name = name != nullptr ? name : "";
	constraints.Append(constraint);
}

void kaDeclAF::RenameConstraint(const char *oldName, const char *newName) {
	if (oldName == nullptr || newName == nullptr) {
		return;
	}
	for (int i = 0; i < constraints.Num(); i++) {
		if (constraints[i]->name.Icmp(oldName) == 0) {
			constraints[i]->name = newName;
			return;
		}
	}
}

void kaDeclAF::DeleteConstraint(const char *name) {
	if (name == nullptr) {
		return;
	}
	for (int i = 0; i < constraints.Num(); i++) {
		if (constraints[i]->name.Icmp(name) == 0) {
			delete constraints[i];
			constraints.RemoveIndex(i);
			return;
		}
	}
}

namespace {

class moDeclAFEditLocal : public moDeclAFEdit {
public:
	bool Save(kaDeclAF *decl) override { return decl != nullptr && decl->Save(); }
	void NewBody(kaDeclAF *decl, const char *name) override {
		if (decl != nullptr) {
			decl->NewBody(name);
		}
	}
	void RenameBody(kaDeclAF *decl, const char *oldName, const char *newName) override {
		if (decl != nullptr) {
			decl->RenameBody(oldName, newName);
		}
	}
	void DeleteBody(kaDeclAF *decl, const char *name) override {
		if (decl != nullptr) {
			decl->DeleteBody(name);
		}
	}
	void NewConstraint(kaDeclAF *decl, const char *name) override {
		if (decl != nullptr) {
			decl->NewConstraint(name);
		}
	}
	void RenameConstraint(kaDeclAF *decl, const char *oldName, const char *newName) override {
		if (decl != nullptr) {
			decl->RenameConstraint(oldName, newName);
		}
	}
	void DeleteConstraint(kaDeclAF *decl, const char *name) override {
		if (decl != nullptr) {
			decl->DeleteConstraint(name);
		}
	}
};

moDeclAFEditLocal localDeclAFEdit;

} // namespace

moDeclAFEdit *declAFEdit = &localDeclAFEdit;
