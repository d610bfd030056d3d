// The live board's page: draws what the server's frames say and sends the controls back.
// Frames carry only the sections that changed; edges and bus bytes arrive as increments.
'use strict';

const LCD = { w: 128, h: 64, scale: 4, margin: 3, bezel: 4,
              glass: '#b4c88c', dot: '#243020', frame: '#2c2c2c' };
const KEEP_NS = 2e9;           // analyzer history kept per pin, in virtual nanoseconds
const KEEP_EDGES = 20000;      // and at most this many edges per pin

const state = {
  ws: null, keys: [], down: new Set(), time: null, pins: {}, pwm: {}, status: {},
  edges: {}, bus: [], watches: [], globals: new Set(), received: 0, lastDraw: performance.now(),
  spanNs: 2e6, zoomed: false, hold: false, hasLcd: false, viewEnd: 0, cursorX: null, dirty: true,
};

const $ = (id) => document.getElementById(id);

function send(msg) {
  if (state.ws && state.ws.readyState === WebSocket.OPEN) state.ws.send(JSON.stringify(msg));
}

function connect() {
  const ws = new WebSocket(`ws://${location.host}/ws`);
  state.ws = ws;
  ws.onmessage = (ev) => receive(JSON.parse(ev.data));
  ws.onclose = () => { $('status').textContent = 'connection closed; retrying…'; setTimeout(connect, 1000); };
  ws.onopen = () => { $('status').textContent = ''; };
}

function receive(m) {
  state.received++;
  if (m.type === 'error') { $('status').textContent = 'server: ' + m.message; return; }
  if (m.type === 'hello') {
    $('image').textContent = m.image;
    $('engine').textContent = m.engine + ' engine';
    document.title = 'vboard ' + m.image;
    state.keys = m.keys || [];
    state.down.clear();  // a reset or a new run starts with every key up
    state.edges = {}; state.bus = [];
    buildKeys();
    state.globals = new Set(m.globals || []);
    $('globals').innerHTML = (m.globals || []).map((g) => `<option value="${g}">`).join('');
  }
  if (m.type === 'hello') {
    state.hasLcd = !!m.lcd;
    $('lcd').hidden = !m.lcd;
    $('no-lcd').hidden = !!m.lcd;
  }
  if (m.time) showTime(m.time);
  if (m.lcd) drawLcd(m.lcd);
  if (m.pins) { state.pins = m.pins; showPins(); }
  if (m.pwm) {
    state.pwm = m.pwm; showPwm();
    // Until someone zooms, the window shows a few periods of the first PWM output.
    const first = Object.values(m.pwm)[0];
    if (!state.zoomed && first && state.time)
      state.spanNs = Math.min(KEEP_NS, 4 * first.period_cycles / state.time.clock_hz * 1e9);
  }
  if (m.status) { state.status = m.status; showStatus(); }
  if (m.watches) showWatches(m.watches);
  if (m.edges) addEdges(m.edges);
  if (m.bus) addBus(m.bus);
  state.dirty = true;
}

function showTime(t) {
  state.time = t;
  $('vtime').textContent = t.virtual_s.toFixed(6) + ' s';
  $('cycles').textContent = t.cycles;
  $('mhz').textContent = (t.clock_hz / 1e6).toFixed(3) + ' MHz';
  const speed = t.speed === 0 ? 'as fast as possible' : t.speed + '×';
  $('runstate').textContent = t.paused ? 'paused' : 'running at ' + speed;
  const sel = $('speed'), want = t.speed === 0 ? 'max' : String(t.speed);
  if (document.activeElement !== sel && sel.value !== want) {
    if (![...sel.options].some((o) => o.value === want)) sel.add(new Option(want + '×', want));
    sel.value = want;
  }
}

function drawLcd(lcd) {
  const c = $('lcd').getContext('2d');
  const s = LCD.scale, border = LCD.margin + LCD.bezel;
  c.fillStyle = LCD.frame;
  c.fillRect(0, 0, (LCD.w + 2 * border) * s, (LCD.h + 2 * border) * s);
  c.fillStyle = LCD.glass;
  c.fillRect(LCD.bezel * s, LCD.bezel * s, (LCD.w + 2 * LCD.margin) * s, (LCD.h + 2 * LCD.margin) * s);
  c.fillStyle = LCD.dot;
  const dots = lcd.dots;
  for (let y = 0; y < LCD.h; y++) {
    for (let xb = 0; xb < LCD.w / 8; xb++) {
      const i = (y * LCD.w / 8 + xb) * 2;
      const byte = parseInt(dots.substr(i, 2), 16);
      if (!byte) continue;
      for (let b = 0; b < 8; b++)
        if (byte & (0x80 >> b)) c.fillRect((border + xb * 8 + b) * s, (border + y) * s, s, s);
    }
  }
  const words = [lcd.on ? 'display on' : 'display off'];
  if (!lcd.powered) words.push('no drive voltage (power control is not 0x2F)');
  if (lcd.reversed) words.push('reversed');
  $('lcd-state').textContent = words.join(', ');
}

function buildKeys() {
  const box = $('keys');
  box.innerHTML = '';
  state.keys.forEach((pin, i) => {
    const b = document.createElement('button');
    b.className = 'key';
    b.id = 'key-' + pin;
    b.textContent = `${pin} (key ${i + 1})`;
    const press = (down) => {
      if (down === state.down.has(pin)) return;
      if (down) state.down.add(pin); else state.down.delete(pin);
      b.classList.toggle('down', down);
      send({ type: 'key', pin, down });
    };
    b.addEventListener('pointerdown', (e) => { b.setPointerCapture(e.pointerId); press(true); });
    b.addEventListener('pointerup', () => press(false));
    b.addEventListener('pointercancel', () => press(false));
    b.press = press;
    box.appendChild(b);
  });
  if (state.keys.length)
    box.insertAdjacentHTML('beforeend', '<span class="note">hold a button, or keys 1–' + state.keys.length + ' on the keyboard</span>');
}

function keyButton(ev) {
  const n = parseInt(ev.key, 10);
  if (!(n >= 1 && n <= state.keys.length) || ev.target.tagName === 'INPUT') return null;
  return $('key-' + state.keys[n - 1]);
}
document.addEventListener('keydown', (ev) => { const b = keyButton(ev); if (b && !ev.repeat) b.press(true); });
document.addEventListener('keyup', (ev) => { const b = keyButton(ev); if (b) b.press(false); });

// Ports as rows, bits as columns: each cell the pin's mode, its function and its level.
function showPins() {
  const rows = [];
  for (const port of 'ABCDEF') {
    const cells = [];
    for (let bit = 0; bit < 8; bit++) {
      const name = 'P' + port + bit, p = state.pins[name];
      if (!p) { cells.push('<td></td>'); continue; }
      const what = p.function && p.function !== p.mode ? p.mode + ' ' + p.function : p.mode;
      cells.push(`<td id="pin-${name}" class="${p.level ? 'hi' : ''}">${what}<span class="lv">${p.level}</span></td>`);
    }
    rows.push(`<tr><td>P${port}</td>${cells.join('')}</tr>`);
  }
  $('pins').tBodies[0].innerHTML = rows.join('');
}

function showPwm() {
  const rows = Object.entries(state.pwm).map(([name, p]) =>
    `<tr id="pwm-${name}"><td>${name}</td><td class="period">${p.period_cycles}</td><td>${p.high_cycles}</td>` +
    `<td>${(100 * p.duty).toFixed(2)} %</td><td>${p.freq_hz.toFixed(2)} Hz</td><td>${p.phase_cycles} vs ${p.phase_ref}</td></tr>`);
  $('pwm').tBodies[0].innerHTML = rows.join('');
}

function showStatus() {
  const s = state.status, words = [];
  if (s.fault) words.push('fault: ' + s.fault + (s.fault_detail ? ' (' + s.fault_detail + ')' : ''));
  if (s.model_gaps && s.model_gaps.count) words.push(s.model_gaps.count + ' model gaps');
  $('status').textContent = words.join(' · ');
  const dev = [];
  if (s.motor) dev.push(`motor: <span id="motor-rps">${Number(s.motor.rps || 0).toFixed(2)}</span> r/s, duty ${Number(100 * (s.motor.duty || 0)).toFixed(1)} %${s.motor.enabled === false ? ', bridge off' : ''}`);
  if (s.stepper) dev.push(`stepper: ${s.stepper.steps} steps, ${Number(s.stepper.steps_per_s).toFixed(1)} steps/s`);
  $('device-text').innerHTML = dev.join(' · ');
  $('motor').style.display = s.motor || s.stepper ? '' : 'none';
}

function showWatches(values) {
  const body = $('watches').tBodies[0];
  body.innerHTML = Object.entries(values).map(([name, v]) =>
    `<tr id="watch-${name}"><td>${name}</td><td class="value">${v === null ? '?' : v}</td>` +
    `<td>${v === null ? '' : '0x' + v.toString(16)}</td><td><button data-name="${name}">remove</button></td></tr>`).join('');
  body.querySelectorAll('button').forEach((b) => b.addEventListener('click', () => {
    state.watches = state.watches.filter((n) => n !== b.dataset.name);
    send({ type: 'watch', symbols: state.watches });
  }));
}

function addEdges(edges) {
  for (const [pin, list] of Object.entries(edges)) {
    const arr = state.edges[pin] || (state.edges[pin] = []);
    for (const e of list) arr.push(e);
    const newest = arr[arr.length - 1][0];
    let drop = 0;
    while (drop < arr.length - 1 && (arr.length - drop > KEEP_EDGES || arr[drop][0] < newest - KEEP_NS)) drop++;
    if (drop) arr.splice(0, drop);
  }
}

function addBus(bytes) {
  for (const b of bytes) state.bus.push(b);
  if (state.bus.length > KEEP_EDGES) state.bus.splice(0, state.bus.length - KEEP_EDGES);
}

// The level of a pin at time t (ns) from its edge list; the level before the first edge is
// the opposite of that edge's, as a pin that toggled must have held it.
function levelAt(arr, t) {
  let lo = 0, hi = arr.length - 1, found = -1;
  while (lo <= hi) { const mid = (lo + hi) >> 1; if (arr[mid][0] <= t) { found = mid; lo = mid + 1; } else hi = mid - 1; }
  return found < 0 ? 1 - arr[0][1] : arr[found][1];
}

function fmtNs(ns) {
  if (Math.abs(ns) >= 1e9) return (ns / 1e9).toFixed(6) + ' s';
  if (Math.abs(ns) >= 1e6) return (ns / 1e6).toFixed(3) + ' ms';
  if (Math.abs(ns) >= 1e3) return (ns / 1e3).toFixed(3) + ' µs';
  return ns.toFixed(0) + ' ns';
}

function drawAnalyzer() {
  const cv = $('analyzer');
  const pins = Object.keys(state.edges).sort();
  const rowH = 22, labelW = 60, busH = state.hasLcd ? 34 : 0;
  const height = Math.max(60, pins.length * rowH + busH + 20);
  if (cv.height !== height) cv.height = height;
  cv.width = cv.clientWidth || 1100;
  const c = cv.getContext('2d');
  c.fillStyle = '#111'; c.fillRect(0, 0, cv.width, cv.height);
  const nowNs = state.time ? state.time.virtual_s * 1e9 : 0;
  if (!state.hold) state.viewEnd = nowNs;
  const end = state.viewEnd, start = end - state.spanNs, w = cv.width - labelW;
  const x = (t) => labelW + (t - start) / state.spanNs * w;
  c.font = '12px monospace';
  pins.forEach((pin, i) => {
    const arr = state.edges[pin], top = i * rowH + 4, hiY = top + 2, loY = top + rowH - 6;
    c.fillStyle = '#ccc'; c.fillText(pin, 4, top + 13);
    c.strokeStyle = '#6f6'; c.beginPath();
    let level = levelAt(arr, start);
    c.moveTo(labelW, level ? hiY : loY);
    for (const [t, l] of arr) {
      if (t <= start) continue;
      if (t > end) break;
      c.lineTo(x(t), level ? hiY : loY); c.lineTo(x(t), l ? hiY : loY); level = l;
    }
    c.lineTo(labelW + w, level ? hiY : loY); c.stroke();
  });
  // The LCD bus, byte by byte: commands by name, data by value.
  const busTop = pins.length * rowH + 8;
  if (state.hasLcd) { c.fillStyle = '#ccc'; c.fillText('LCD bus', 4, busTop + 14); }
  let lastX = -1e9;
  for (const [t, data, value, meaning] of state.bus) {
    if (t < start || t > end) continue;
    const bx = x(t);
    c.fillStyle = data ? '#6af' : '#fc6';
    c.fillRect(bx, busTop, 2, busH - 8);
    if (bx - lastX > 90) {
      c.fillText((data ? 'D ' : 'C ') + value.toString(16).padStart(2, '0') + (data ? '' : ' ' + meaning), bx + 3, busTop + 12);
      lastX = bx;
    }
  }
  if (state.cursorX !== null && state.cursorX > labelW) {
    const t = start + (state.cursorX - labelW) / w * state.spanNs;
    c.strokeStyle = '#f55'; c.beginPath(); c.moveTo(state.cursorX, 0); c.lineTo(state.cursorX, cv.height); c.stroke();
    const levels = pins.map((p) => p + '=' + levelAt(state.edges[p], t)).join(' ');
    $('cursor').textContent = 'cursor ' + fmtNs(t) + '  ' + levels;
  }
  $('span').textContent = 'window ' + fmtNs(state.spanNs);
}

function drawMotor(dt) {
  const s = state.status, cv = $('motor');
  if (!(s.motor || s.stepper)) return;
  let angle;
  if (s.motor) angle = 2 * Math.PI * (Number(s.motor.revolutions) % 1);  // the rotor where the model has it
  else angle = (s.stepper.steps % 4) * Math.PI / 2;   // a four-step rotor: one quarter turn a step
  const c = cv.getContext('2d'), r = 50;
  c.clearRect(0, 0, cv.width, cv.height);
  c.strokeStyle = '#333'; c.lineWidth = 3;
  c.beginPath(); c.arc(60, 60, r, 0, 2 * Math.PI); c.stroke();
  c.beginPath(); c.moveTo(60, 60); c.lineTo(60 + r * Math.cos(angle), 60 + r * Math.sin(angle)); c.stroke();
}

function frameLoop(now) {
  const dt = (now - state.lastDraw) / 1000;
  state.lastDraw = now;
  drawMotor(dt);
  if (state.dirty || state.cursorX !== null) { drawAnalyzer(); state.dirty = false; }
  requestAnimationFrame(frameLoop);
}

function setWheel(v) {
  v = Math.max(0, Math.min(4095, Math.round(Number(v) || 0)));
  $('wheel').value = v; $('wheel-value').value = v;
  send({ type: 'wheel', value: v });
}
$('wheel').addEventListener('input', (e) => setWheel(e.target.value));
$('wheel-value').addEventListener('change', (e) => setWheel(e.target.value));
$('pause').addEventListener('click', () => send({ type: 'pause' }));
$('resume').addEventListener('click', () => send({ type: 'resume' }));
$('step').addEventListener('click', () => send({ type: 'step', seconds: Number($('step-ms').value) / 1000 }));
$('reset').addEventListener('click', () => { state.edges = {}; state.bus = []; send({ type: 'reset' }); });
$('speed').addEventListener('change', (e) => {
  const v = e.target.value;
  send({ type: 'speed', value: v === 'max' ? 'max' : Number(v) });
});
$('watch-add').addEventListener('click', () => {
  const name = $('watch-name').value.trim();
  if (!state.globals.has(name)) { $('status').textContent = `'${name}' is not a global of this image`; return; }
  if (!state.watches.includes(name)) state.watches.push(name);
  send({ type: 'watch', symbols: state.watches });
});
$('zoom-in').addEventListener('click', () => { state.zoomed = true; state.spanNs = Math.max(1e3, state.spanNs / 2); state.dirty = true; });
$('zoom-out').addEventListener('click', () => { state.zoomed = true; state.spanNs = Math.min(KEEP_NS, state.spanNs * 2); state.dirty = true; });
$('hold').addEventListener('change', (e) => { state.hold = e.target.checked; state.dirty = true; });
$('analyzer').addEventListener('mousemove', (e) => { state.cursorX = e.offsetX * ($('analyzer').width / $('analyzer').clientWidth); });
$('analyzer').addEventListener('mouseleave', () => { state.cursorX = null; $('cursor').textContent = ''; state.dirty = true; });

connect();
requestAnimationFrame(frameLoop);
