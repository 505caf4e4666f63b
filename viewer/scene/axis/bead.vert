#version 300 es
// One bead shape per instance (disc, rim, core or ring), placed in world units and projected
// here; sizes follow the bead scale, then drawn like every other ellipse (ellipse.frag).
precision highp float;

in vec2 a_corner;
in vec3 a_world;
in vec2 a_radii;
in float a_pad;
in float a_edge;
in vec4 a_color;

uniform vec2 u_res;
uniform float u_dpr;
uniform float u_scale;

#pragma project

flat out vec2 v_center;
flat out vec2 v_radii;
flat out float v_edge;
flat out float v_soft;
flat out vec4 v_color;

void main() {
  vec2 c = project(a_world).xy * u_dpr;
  vec2 r = (a_radii * u_scale + a_pad) * u_dpr;
  // A negative edge is a bead's rim, whose width follows the bead scale.
  float edge = a_edge < 0.0 ? max(1.0, 0.9 * u_scale) : a_edge;
  vec2 pos = c + (2.0 * a_corner - 1.0) * (r + 2.0);
  vec2 clip = pos / u_res * 2.0 - 1.0;
  gl_Position = vec4(clip.x, -clip.y, 0.0, 1.0);
  v_center = c;
  v_radii = max(r, vec2(0.35));
  v_edge = edge * u_dpr;
  v_soft = 0.0;
  v_color = a_color;
}
