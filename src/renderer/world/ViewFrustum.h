#pragma once

struct renderView_s;

// The front end's view frustum on the near plane until the front end derives it: left, right,
// bottom and top from the view's fields of view, moved by the level shot's projection shift while
// it is active, so a shifted capture sees its neighbour of the unshifted view.
void R_GetViewFrustumExtents(const renderView_s &view, float zNear, float extents[4]);
// The view's projection over those extents with an infinite far plane (column-major, GL order).
void R_SetupViewProjectionMatrix(const renderView_s &view, float zNear, float projection[16]);
