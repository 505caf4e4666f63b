#version 300 es
// Analytic stroke: distance to the segment, a 1.5 px antialiasing band, lit as a tube.
precision highp float;

uniform vec2 u_res;

flat in vec2 v_p0;
flat in vec2 v_p1;
flat in float v_hw;
flat in float v_round;
flat in vec4 v_color;

out vec4 outColor;

const vec3 LIGHT = normalize(vec3(-0.35, -0.55, 0.76));

void main() {
  vec2 p = vec2(gl_FragCoord.x, u_res.y - gl_FragCoord.y);
  vec2 seg = v_p1 - v_p0;
  float t = dot(p - v_p0, seg) / max(dot(seg, seg), 0.000001);
  // Square ends stop flat at the end points so that chained segments tile without overlap.
  float ends = (v_round > 0.5 || (t >= 0.0 && t <= 1.0)) ? 1.0 : 0.0;
  float d = distance(p, v_p0 + seg * clamp(t, 0.0, 1.0));
  float h = v_hw;
  float H = max(h, 0.6);
  float a = (1.0 - smoothstep(H - 0.75, H + 0.75, d)) * (h / H) * v_color.a * ends;

  float len = length(seg);
  vec2 nrm = len < 0.00001 ? vec2(0.0, 1.0) : vec2(-seg.y, seg.x) / len;
  float o = clamp(dot(p - v_p0, nrm) / max(H, 0.0001), -1.0, 1.0);
  vec3 N = vec3(nrm * o, sqrt(max(0.0, 1.0 - o * o)));
  float diffuse = clamp(dot(N, LIGHT), 0.0, 1.0);
  vec3 R = reflect(-LIGHT, N);
  float specular = pow(clamp(R.z, 0.0, 1.0), 22.0);
  float lit = smoothstep(0.8, 2.4, h);
  vec3 rgb = clamp(v_color.rgb * mix(1.0, 0.62 + 0.72 * diffuse, lit) + specular * 0.30 * lit, 0.0, 1.0);
  outColor = vec4(rgb * a, a);
}
