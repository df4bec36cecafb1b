// What occupies a place: contents, point contents and contacts.

#include "collision/CollisionModel_local.h"

int kaCollisionModelManagerLocal::Contents(const kaVec3 &, const kaTraceModel *, const kaMat3 &, int,
                                           kaCollisionModel *, const kaVec3 &, const kaMat3 &) {
	CM_NotAvailable("kaCollisionModelManagerLocal::Contents");
}

int kaCollisionModelManagerLocal::Contacts(contactInfo_t *, int, const kaVec3 &, const kaVec6 &, float,
                                           const kaTraceModel *, const kaMat3 &, int, kaCollisionModel *,
                                           const kaVec3 &, const kaMat3 &) {
	CM_NotAvailable("kaCollisionModelManagerLocal::Contacts");
}

int kaCollisionModelManagerLocal::PointContents(const kaVec3 &, kaCollisionModel *) {
	CM_NotAvailable("kaCollisionModelManagerLocal::PointContents");
}
