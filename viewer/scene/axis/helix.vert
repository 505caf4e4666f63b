#version 300 es
// One helix piece per instance, between two world points projected here; then drawn as a
// square-ended stroke like every other (capsule.frag).
precision highp float;

in vec2 a_corner;
in vec3 a_w0;
in vec3 a_w1;

uniform vec2 u_res;
uniform float u_dpr;
uniform float u_hw;
uniform vec4 u_color;

#pragma project

flat out vec2 v_p0;
flat out vec2 v_p1;
flat out float v_hw;
flat out float v_round;
flat out vec4 v_color;

void main() {
  vec2 p0 = project(a_w0).xy * u_dpr;
  vec2 p1 = project(a_w1).xy * u_dpr;
  float h = u_hw * u_dpr;
  float pad = max(h, 0.6) + 1.5;
  vec2 seg = p1 - p0;
  float len = length(seg);
  vec2 dir = len < 0.00001 ? vec2(1.0, 0.0) : seg / len;
  vec2 nrm = vec2(-dir.y, dir.x);
  vec2 pos = mix(p0, p1, a_corner.x) + dir * ((2.0 * a_corner.x - 1.0) * pad) +
             nrm * ((2.0 * a_corner.y - 1.0) * pad);
  vec2 clip = pos / u_res * 2.0 - 1.0;
  gl_Position = vec4(clip.x, -clip.y, 0.0, 1.0);
  v_p0 = p0;
  v_p1 = p1;
  v_hw = h;
  v_round = 0.0;
  v_color = u_color;
}
