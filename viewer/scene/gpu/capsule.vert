#version 300 es
// One stroke per instance: the unit quad covers the segment lengthened and widened by a margin.
precision highp float;

in vec2 a_corner;
in vec2 a_p0;
in vec2 a_p1;
in float a_hw;
in float a_round;
in vec4 a_color;

uniform vec2 u_res;
uniform float u_dpr;

flat out vec2 v_p0;
flat out vec2 v_p1;
flat out float v_hw;
flat out float v_round;
flat out vec4 v_color;

void main() {
  vec2 p0 = a_p0 * u_dpr;
  vec2 p1 = a_p1 * u_dpr;
  float h = a_hw * u_dpr;
  float pad = max(h, 0.6) + 1.5;
  vec2 seg = p1 - p0;
  float len = length(seg);
  vec2 dir = len < 0.00001 ? vec2(1.0, 0.0) : seg / len;
  vec2 nrm = vec2(-dir.y, dir.x);
  float sx = 2.0 * a_corner.x - 1.0;
  float sy = 2.0 * a_corner.y - 1.0;
  vec2 pos = mix(p0, p1, a_corner.x) + dir * (sx * pad) + nrm * (sy * pad);
  vec2 clip = pos / u_res * 2.0 - 1.0;
  gl_Position = vec4(clip.x, -clip.y, 0.0, 1.0);
  v_p0 = p0;
  v_p1 = p1;
  v_hw = h;
  v_round = a_round;
  v_color = a_color;
}
