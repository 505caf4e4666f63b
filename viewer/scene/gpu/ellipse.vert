#version 300 es
// One ellipse per instance: solid disc, rim or halo, on a quad 2 px larger than its radii.
precision highp float;

in vec2 a_corner;
in vec2 a_center;
in vec2 a_radii;
in float a_edge;
in float a_soft;
in vec4 a_color;

uniform vec2 u_res;
uniform float u_dpr;

flat out vec2 v_center;
flat out vec2 v_radii;
flat out float v_edge;
flat out float v_soft;
flat out vec4 v_color;

void main() {
  vec2 c = a_center * u_dpr;
  vec2 r = a_radii * u_dpr;
  vec2 pos = c + (2.0 * a_corner - 1.0) * (r + 2.0);
  vec2 clip = pos / u_res * 2.0 - 1.0;
  gl_Position = vec4(clip.x, -clip.y, 0.0, 1.0);
  v_center = c;
  v_radii = max(r, vec2(0.35));
  v_edge = a_edge * u_dpr;
  v_soft = a_soft;
  v_color = a_color;
}
