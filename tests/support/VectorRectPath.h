/*
 * Builds a vector path for tests from a move to the first corner, three lines round the others and
 * a close, then sets its paint and blending.
 */
#pragma once

#include <string>

#include "ui/retained/vector/VectorPath.h"

// A closed rectangle over fractions of the layout box, filled in one straight-alpha colour.
inline velmor::ui::VectorPath VectorRectPath(double x0, double y0, double x1, double y1, velmor::ui::VectorColour colour,
                                             velmor::ui::PathBlend blend = velmor::ui::PathBlend::Normal,
                                             bool antialias = true) {
	velmor::ui::VectorPath path;
	path.id = "r";
	// Read in step, the arrays give (x0,y0), (x1,y0), (x1,y1), (x0,y1): neighbours round the edge,
	// as a crossed order would fill a bow tie.
	const double xs[] = {x0, x1, x1, x0};
	const double ys[] = {y0, y0, y1, y1};
	for (int i = 0; i < 4; i++) {
		velmor::ui::PathCommand command;
		command.id = "c" + std::to_string(i);
		command.op = i == 0 ? velmor::ui::PathOp::Move : velmor::ui::PathOp::Line;
		command.points[0].x.fraction = xs[i];
		command.points[0].y.fraction = ys[i];
		path.commands.push_back(command);
	}
	velmor::ui::PathCommand close;
	close.id = "z";
	close.op = velmor::ui::PathOp::Close;
	path.commands.push_back(close);
	path.fill.type = velmor::ui::PaintType::Solid;
	path.fill.colour = colour;
	path.blend = blend;
	path.antialias = antialias;
	return path;
}
