// The scale station's page: the live weight from the program's event stream,
// its trend, TARE, the controller's set values and the latest weighings.
// Whatever the controller, the settings or the server say is put in as text
// (textContent), never as markup.

const TrendSpanMs = 10 * 60 * 1000;
// A controller flooding the line must not grow the page without end: ten
// minutes at 20 weights a second.
const TrendMaxPoints = 12000;
const WeighingsShown = 20;
const SetValueKeys = ['SV01', 'SV02', 'SV03', 'SV04', 'SV05', 'SV06', 'SV07', 'SV08'];
// The program takes SV01..SV06 from the page; the division and the motion
// band are shown as read.
const WritableKeys = new Set(['SV01', 'SV02', 'SV03', 'SV04', 'SV05', 'SV06']);
const DefaultDivision = 0.001;

// ---------------------------------------------------------------------------
// Numbers in the browser's own format. Pure: exported for the page's tests.

const symbolsByLocale = new Map();

// The locale's decimal and group separators, minus sign and digits.
export function numberSymbols(locale) {
  const key = String(locale ?? '');
  let symbols = symbolsByLocale.get(key);
  if (symbols)
    return symbols;
  const grouped = new Intl.NumberFormat(locale, { useGrouping: true }).formatToParts(-1234567.5);
  const part = (type, fallback) => grouped.find((p) => p.type === type)?.value ?? fallback;
  const plain = new Intl.NumberFormat(locale, { useGrouping: false });
  const digits = new Map();
  for (let d = 0; d <= 9; ++d)
    digits.set(plain.format(d), String(d));
  symbols = { decimal: part('decimal', '.'), group: part('group', ''), minus: part('minusSign', '-'), digits };
  symbolsByLocale.set(key, symbols);
  return symbols;
}

const spaceLike = (c) => c === ' ' || c === '\u00a0' || c === '\u202f';
const apostropheLike = (c) => c === "'" || c === '\u2019';

// A number typed in the locale's format ("1,5" in German, "1,000.5" in
// English), group separators only between groups of three; null for
// anything else.
export function parseNumber(text, locale) {
  const { decimal, group, minus, digits } = numberSymbols(locale);
  let plain = '';
  for (const c of String(text).trim()) {
    if (digits.has(c))
      plain += digits.get(c);
    else if (c >= '0' && c <= '9')
      plain += c;
    else if (c === decimal)
      plain += '.';
    else if (group && (c === group || (spaceLike(group) && spaceLike(c)) ||
                       (apostropheLike(group) && apostropheLike(c))))
      plain += ',';
    else if (c === minus || c === '-' || c === '\u2212')
      plain += '-';
    else if (c === '+' || c === 'e' || c === 'E')
      plain += c.toLowerCase();
    else
      return null;
  }
  const form = /^[+-]?(?:\d{1,3}(?:,\d{3})+|\d*)(?:\.\d*)?(?:e[+-]?\d+)?$/;
  if (!form.test(plain) || !/\d/.test(plain.split('e')[0]))
    return null;
  const value = Number(plain.replaceAll(',', ''));
  return Number.isFinite(value) ? value : null;
}

// The decimals a division shows with: 0.001 → 3, 0.02 → 2, 5 → 0.
export function decimalsOf(division) {
  if (!(division > 0) || !Number.isFinite(division))
    return decimalsOf(DefaultDivision);
  for (let decimals = 0; decimals < 10; ++decimals) {
    const scaled = division * 10 ** decimals;
    if (Math.abs(scaled - Math.round(scaled)) < 1e-6 * scaled)
      return decimals;
  }
  return 10;
}

const formatters = new Map();
function formatter(locale, options) {
  const key = `${locale ?? ''}|${JSON.stringify(options)}`;
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    formatters.set(key, format);
  }
  return format;
}

// A weight with its division's decimals; never "-0.000".
export function formatWeight(value, decimals, locale) {
  const scale = 10 ** decimals;
  const rounded = Math.round(value * scale) / scale || 0;
  return formatter(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals })
    .format(rounded);
}

// A set value as it is typed back: no grouping, at most 7 significant digits
// (the window's single precision), so it reads back as the same number.
export function formatSetValue(value, locale) {
  return formatter(locale, { useGrouping: false, maximumSignificantDigits: 7 }).format(value);
}

// The newest, lowest, highest and mean of the trend's weights; null for none.
function trendFigures(points) {
  if (points.length === 0)
    return null;
  let low = Infinity;
  let high = -Infinity;
  let sum = 0;
  for (const p of points) {
    low = Math.min(low, p.w);
    high = Math.max(high, p.w);
    sum += p.w;
  }
  return { newest: points[points.length - 1].w, low, high, mean: sum / points.length };
}

// The tick step for a span: 1, 2 or 5 times a power of ten, giving at most
// `ticks` steps.
export function niceStep(span, ticks) {
  const raw = span / Math.max(1, ticks);
  if (!(raw > 0) || !Number.isFinite(raw))
    return 1;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5])
    if (m * power >= raw * (1 - 1e-9))
      return m * power;
  return 10 * power;
}

// The reason a refused request gives: its JSON {"error": ..., "key": ...}
// when it has one, else the HTTP status. A set value named in the reason
// alone counts as its key.
export async function refusalReason(response) {
  let body = null;
  try {
    body = await response.json();
  } catch {
    // not JSON: the status says it
  }
  const error = typeof body?.error === 'string' && body.error
    ? body.error : `${response.status} ${response.statusText}`.trim();
  const key = typeof body?.key === 'string' ? body.key : error.match(/\bSV0[1-8]\b/)?.[0];
  return { error, key: SetValueKeys.includes(key) ? key : null };
}

// ---------------------------------------------------------------------------
// The page.

const $ = (id) => document.getElementById(id);

const page = {
  state: null,          // the latest state from the program
  streamOpen: false,    // the event stream is connected
  writeRefused: null,   // why the program refused this page a write (403), until it reconnects
  tarePending: false,
  setValuesPending: false,
};

// The weight turns grey when no new weight came for two polls and a second:
// the poll period is learnt from the weights' times.
const freshness = {
  lastTime: null,   // the latest weight's time, as the program sent it
  lastSeenAt: 0,    // Date.now() when it came
  periodMs: 1500,   // between the last two weights
  timer: 0,

  staleAfterMs() { return 2 * Math.min(this.periodMs, 10000) + 1000; },

  // Whether the weight in `state` is a fresh reading; schedules the check
  // that greys it when no newer one follows.
  track(state, now) {
    clearTimeout(this.timer);
    // A fault reply holds no number; a refused tare's line leaves the weight live.
    const hasWeight = state.connected && typeof state.weight === 'number';
    if (!hasWeight)
      return false;
    if (state.time !== this.lastTime) {
      if (this.lastTime !== null && now > this.lastSeenAt)
        this.periodMs = now - this.lastSeenAt;
      this.lastTime = state.time;
      this.lastSeenAt = now - 1000 * (state.age_s ?? 0);
    }
    const left = this.lastSeenAt + this.staleAfterMs() - now;
    if (left <= 0)
      return false;
    this.timer = setTimeout(showStale, left);
    return true;
  },
};

function showFreshness(fresh) {
  document.querySelector('.weight-line').dataset.fresh = String(fresh);
}

// No weight came when one was due, or the program is away: the weight greys
// and the signs, which belonged to it, go.
function showStale() {
  clearTimeout(freshness.timer);
  showFreshness(false);
  $('stable').hidden = true;
  $('zero').hidden = true;
}

function statusTone(state) {
  if (!page.streamOpen)
    return 'fault';
  if (state.fault)
    return 'fault';
  if (state.connected)
    return 'ok';
  return 'wait';
}

function showConnection(state) {
  const connection = $('connection');
  if (!page.streamOpen) {
    connection.dataset.state = 'lost';
    connection.textContent = 'Program not reachable: reconnecting…';
  } else if (state && state.connected) {
    connection.dataset.state = 'connected';
    connection.textContent = 'Controller connected';
  } else {
    connection.dataset.state = 'waiting';
    connection.textContent = 'No controller';
  }
}

// Whether this page may tare and send: a controller is polled, and the
// program has not said that this client may not write (in the state, or by
// refusing a write with 403).
function mayWrite(state) {
  return page.streamOpen && !!state && state.connected && state.writable !== false &&
         page.writeRefused === null;
}

// A 403 holds for this client until the program is started again: TARE and
// Send stay disabled, and say why.
function noteRefusal(response, reason) {
  if (response.status !== 403)
    return;
  page.writeRefused = reason;
  const tareResult = $('tare-result');
  if (!tareResult.textContent) {
    tareResult.textContent = `Writing refused: ${reason}`;
    tareResult.dataset.tone = 'fault';
  }
  updateControls();
}

function updateControls() {
  const state = page.state;
  const write = mayWrite(state);
  const read = page.streamOpen && !!state && state.connected;
  $('tare').disabled = !write || page.tarePending;
  $('read').disabled = !read || page.setValuesPending;
  $('send').disabled = !write || page.setValuesPending;
  showWhyNotWritable(state);
}

// Why TARE and Send stay grey for this client, as the program says it in the
// state; a line that says something else (a tare's result) is left alone.
const NotWritable = 'This page may read only: the program is read-only, or takes writes only ' +
                    'from its own PC or with a login.';
function showWhyNotWritable(state) {
  const result = $('tare-result');
  if (state && state.writable === false) {
    if (!result.textContent) {
      result.textContent = NotWritable;
      result.dataset.tone = 'fault';
    }
  } else if (result.textContent === NotWritable) {
    result.textContent = '';
    delete result.dataset.tone;
  }
}

let lastAnnounced = null; // the weight the live region said last
let lastStable = null;    // whether the scale was stable at the event before

// Screen readers hear a weighing once it is stable, not every poll.
function announce(state, shown) {
  const stableNow = state.stable === true && !state.range && typeof state.weight === 'number';
  if (!stableNow) {
    lastAnnounced = null;
    return;
  }
  if (lastAnnounced === shown)
    return;
  lastAnnounced = shown;
  $('announce').textContent = `${shown} ${state.unit || 'kg'}, stable`;
}

function showState(state, now) {
  page.state = state;
  const decimals = decimalsOf(state.division);

  if (typeof state.scale === 'string' && state.scale) {
    $('scale').textContent = state.scale;
    document.title = `${state.scale} · Kivora`;
  }
  showConnection(state);

  const status = $('status');
  status.textContent = state.status ?? '';
  status.dataset.tone = statusTone(state);

  let shown = '-';
  if (state.range === 'over')
    shown = 'over range';
  else if (state.range === 'under')
    shown = 'under range';
  else if (typeof state.weight === 'number')
    shown = formatWeight(state.weight, decimals);
  const weight = $('weight');
  weight.textContent = shown;
  weight.style.setProperty('--chars', String(Math.max(4, shown.length)));
  weight.dataset.range = state.range ?? '';
  $('unit').textContent = state.unit || 'kg';
  showFreshness(freshness.track(state, now));

  const stable = $('stable');
  stable.hidden = typeof state.stable !== 'boolean';
  stable.textContent = state.stable ? 'stable' : 'in motion';
  stable.dataset.stable = String(!!state.stable);
  $('zero').hidden = state.zero !== true;

  const fault = $('fault');
  fault.hidden = !state.fault;
  fault.textContent = state.fault ?? '';

  announce(state, shown);
  updateControls();
  trend.add(state, now);
  if (state.stable === true && lastStable !== true)
    weighings.refreshSoon();
  lastStable = state.stable;
}

function showStreamLost() {
  page.streamOpen = false;
  showConnection(page.state);
  showStale();
  $('status').dataset.tone = 'fault';
  updateControls();
  trend.breakLine(Date.now());
}

// ---------------------------------------------------------------------------
// The trend: the last ten minutes of weights from the events, drawn on a
// canvas. A gap in the weights (no controller, a fault, the program away)
// breaks the line rather than drawing across it.

const trend = {
  points: [],        // {t: ms of the browser's clock, w: kg or null for a break}
  lastTime: null,
  drawPending: false,

  add(state, now) {
    if (!state.connected || typeof state.weight !== 'number' || state.range) {
      this.breakLine(now);
      return;
    }
    if (state.time === this.lastTime)
      return;
    this.lastTime = state.time;
    this.points.push({ t: now - 1000 * (state.age_s ?? 0), w: state.weight });
    if (this.points.length > TrendMaxPoints)
      this.points.splice(0, this.points.length - TrendMaxPoints);
    this.drawSoon();
  },

  breakLine(now) {
    const last = this.points[this.points.length - 1];
    if (last && last.w !== null)
      this.points.push({ t: now, w: null });
    this.lastTime = null;
  },

  drawSoon() {
    if (this.drawPending)
      return;
    this.drawPending = true;
    requestAnimationFrame(() => {
      this.drawPending = false;
      this.draw();
    });
  },

  draw() {
    const canvas = $('trend');
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    if (!width || !height || document.hidden)
      return;
    const ratio = window.devicePixelRatio || 1;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);

    const now = Date.now();
    const from = now - TrendSpanMs;
    while (this.points.length > 1 && this.points[1].t < from)
      this.points.shift();
    const shown = this.points.filter((p) => p.t >= from && p.w !== null);
    const style = getComputedStyle(canvas);
    ctx.font = `${style.fontSize} ${style.fontFamily}`;
    const figures = trendFigures(shown);
    this.showFigures(figures);
    if (!figures)
      return;

    let { low, high } = figures;
    const division = page.state?.division > 0 ? page.state.division : DefaultDivision;
    if (high - low < 10 * division) {
      const middle = (high + low) / 2;
      low = middle - 5 * division;
      high = middle + 5 * division;
    }
    const step = niceStep(high - low, Math.max(2, Math.floor(height / 40)));
    low = Math.floor(low / step) * step;
    high = Math.ceil(high / step) * step;
    const stepDecimals = Math.max(0, decimalsOf(step));
    const labels = [];
    for (let v = low; v <= high + step / 2; v += step)
      labels.push({ v, text: formatWeight(v, stepDecimals) });
    const left = 8 + Math.max(...labels.map((l) => ctx.measureText(l.text).width));
    const top = 8;
    const bottom = height - 8 - parseFloat(style.fontSize) * 1.4;
    const right = width - 8;
    const x = (t) => left + (right - left) * (t - from) / TrendSpanMs;
    const y = (w) => bottom - (bottom - top) * (w - low) / (high - low);

    ctx.lineWidth = 1;
    ctx.strokeStyle = style.getPropertyValue('--grid');
    ctx.fillStyle = style.getPropertyValue('--label');
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'right';
    ctx.beginPath();
    for (const label of labels) {
      const at = Math.round(y(label.v)) + 0.5;
      ctx.moveTo(left, at);
      ctx.lineTo(right, at);
      ctx.fillText(label.text, left - 4, at);
    }
    // Time ticks on whole minutes of the local clock, as many as their
    // labels leave room for.
    ctx.textBaseline = 'top';
    ctx.textAlign = 'center';
    const clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
    const labelWidth = ctx.measureText(clock.format(new Date(2000, 0, 1, 23, 58))).width + 16;
    const minutePx = (right - left) / (TrendSpanMs / 60000);
    const everyMinutes = [1, 2, 5, 10].find((m) => m * minutePx >= labelWidth) ?? 10;
    const tick = new Date(from);
    tick.setSeconds(0, 0);
    tick.setMinutes(tick.getMinutes() + 1);
    for (; tick.getTime() <= now; tick.setMinutes(tick.getMinutes() + 1)) {
      if (tick.getMinutes() % everyMinutes)
        continue;
      const at = Math.round(x(tick.getTime())) + 0.5;
      ctx.moveTo(at, top);
      ctx.lineTo(at, bottom);
      const label = clock.format(tick);
      const half = ctx.measureText(label).width / 2;
      if (at - half >= 0 && at + half <= width) // not cut by the edge
        ctx.fillText(label, at, bottom + 4);
    }
    ctx.stroke();

    // A gap of more than three times the usual interval (of the latest
    // weights) breaks the line.
    const gaps = [];
    for (let i = Math.max(1, this.points.length - 64); i < this.points.length; ++i)
      gaps.push(this.points[i].t - this.points[i - 1].t);
    gaps.sort((a, b) => a - b);
    const breakAfter = Math.max(1000, 3 * (gaps[Math.floor(gaps.length / 2)] ?? 0));
    ctx.strokeStyle = style.getPropertyValue('--line');
    ctx.lineWidth = 2;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    let previous = null;
    for (const p of this.points) {
      if (p.w === null) {
        previous = null;
        continue;
      }
      if (previous && p.t - previous.t <= breakAfter)
        ctx.lineTo(x(p.t), y(p.w));
      else
        ctx.moveTo(x(p.t), y(p.w));
      if (!previous || p.t - previous.t > breakAfter)
        ctx.rect(x(p.t) - 0.5, y(p.w) - 0.5, 1, 1); // a lone point still shows
      previous = p;
    }
    ctx.stroke();
  },

  showFigures(figures) {
    const canvas = $('trend');
    if (!figures) {
      $('trend-figures').textContent = '';
      canvas.setAttribute('aria-label', 'Weight over the last 10 minutes: no weights yet');
      return;
    }
    const decimals = decimalsOf(page.state?.division);
    const text = (w) => formatWeight(w, decimals);
    const unit = page.state?.unit || 'kg';
    const line = `Newest ${text(figures.newest)} · Min ${text(figures.low)}` +
                 ` · Max ${text(figures.high)} · Mean ${text(figures.mean)} ${unit}`;
    $('trend-figures').textContent = line;
    canvas.setAttribute('aria-label', `Weight over the last 10 minutes: ${line}`);
  },
};

// ---------------------------------------------------------------------------
// TARE.

async function tare() {
  const result = $('tare-result');
  page.tarePending = true;
  updateControls();
  result.textContent = '';
  result.dataset.tone = '';
  try {
    const response = await fetch('/api/v1/tare', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    });
    if (response.ok) {
      result.textContent = 'Tare sent.';
      // The weight shows it; the note would only grow stale.
      setTimeout(() => {
        if (result.textContent === 'Tare sent.')
          result.textContent = '';
      }, 5000);
    } else {
      const refusal = await refusalReason(response);
      result.textContent = `TARE refused: ${refusal.error}`;
      result.dataset.tone = 'fault';
      noteRefusal(response, refusal.error);
    }
  } catch {
    result.textContent = 'TARE not sent: the program cannot be reached.';
    result.dataset.tone = 'fault';
  } finally {
    page.tarePending = false;
    updateControls();
  }
}

// ---------------------------------------------------------------------------
// The set values: Read fetches what the controller holds, Send writes what is
// typed, in the browser's number format.

function setValueField(key) {
  return document.querySelector(`.field[data-key="${key}"]`);
}

function setValueName(key) {
  return $(key).labels[0].textContent.replace(/\s+/g, ' ').trim();
}

function clearInvalid() {
  for (const key of SetValueKeys)
    $(key).removeAttribute('aria-invalid');
}

function showSetValues(values) {
  for (const key of SetValueKeys) {
    if (typeof values[key] !== 'number')
      continue;
    setValueField(key).hidden = false;
    $(key).value = formatSetValue(values[key]);
  }
}

async function setValuesRequest(what, request) {
  const result = $('setvalues-result');
  page.setValuesPending = true;
  updateControls();
  clearInvalid();
  result.textContent = `${what}…`;
  result.dataset.tone = '';
  try {
    const response = await request();
    if (response.ok) {
      showSetValues(await response.json());
      result.textContent = `${what}: done.`;
      return;
    }
    const refusal = await refusalReason(response);
    result.dataset.tone = 'fault';
    noteRefusal(response, refusal.error);
    if (refusal.key) {
      $(refusal.key).setAttribute('aria-invalid', 'true');
      result.textContent = `${setValueName(refusal.key)}: ${refusal.error}`;
      $(refusal.key).focus();
    } else {
      result.textContent = `${what} failed: ${refusal.error}`;
    }
  } catch {
    result.dataset.tone = 'fault';
    result.textContent = `${what} failed: the program cannot be reached.`;
  } finally {
    page.setValuesPending = false;
    updateControls();
  }
}

function readSetValues() {
  return setValuesRequest('Read', () => fetch('/api/v1/setvalues'));
}

function sendSetValues(event) {
  event.preventDefault();
  if ($('send').disabled)
    return;
  const values = {};
  clearInvalid();
  for (const key of SetValueKeys) {
    const input = $(key);
    if (!WritableKeys.has(key) || setValueField(key).hidden || input.value.trim() === '')
      continue;
    const value = parseNumber(input.value);
    if (value === null) {
      input.setAttribute('aria-invalid', 'true');
      const result = $('setvalues-result');
      result.dataset.tone = 'fault';
      result.textContent = `Error input data! ${setValueName(key)}: "${input.value}" is not a number; nothing was sent.`;
      input.focus();
      return;
    }
    values[key] = value;
  }
  if (Object.keys(values).length === 0) {
    $('setvalues-result').textContent = 'Nothing to send: Read the set values or type them first.';
    return;
  }
  return setValuesRequest('Send', () => fetch('/api/v1/setvalues', {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(values),
  }));
}

// ---------------------------------------------------------------------------
// The latest weighings, newest first: fetched when the stream opens and when
// the scale settles.

const weighings = {
  timer: 0,

  refreshSoon() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.refresh(), 250);
  },

  async refresh() {
    let rows;
    try {
      const response = await fetch(`/api/v1/weighings?limit=${WeighingsShown}`);
      if (!response.ok)
        return;
      rows = await response.json();
    } catch {
      return; // the stream's reconnection fetches them again
    }
    if (!Array.isArray(rows))
      return;
    const decimals = decimalsOf(page.state?.division);
    const today = new Date().toDateString();
    const clock = new Intl.DateTimeFormat(undefined, { timeStyle: 'medium' });
    const dated = new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'medium' });
    const body = $('weighings');
    const fresh = document.createDocumentFragment();
    for (const row of rows) {
      const tr = document.createElement('tr');
      const time = new Date(row.time);
      const cells = [
        Number.isNaN(time.getTime()) ? String(row.time ?? '')
          : (time.toDateString() === today ? clock : dated).format(time),
        typeof row.weight === 'number' ? formatWeight(row.weight, decimals) : '-',
        row.stable === true ? 'stable' : row.stable === false ? 'in motion' : '',
      ];
      cells.forEach((text, i) => {
        const td = document.createElement('td');
        td.textContent = text;
        if (i === 1)
          td.className = 'number';
        tr.append(td);
      });
      fresh.append(tr);
    }
    body.replaceChildren(fresh);
    $('weighings-empty').hidden = rows.length > 0;
  },
};

// ---------------------------------------------------------------------------
// The event stream. On any error it is closed and opened again (after 1, 2,
// 4, then every 5 s), so a restarted program is found again by itself.

const stream = {
  retryMs: 1000,

  open() {
    const source = new EventSource('/api/v1/events');
    source.addEventListener('open', () => {
      this.retryMs = 1000;
      page.streamOpen = true;
      page.writeRefused = null;
      showConnection(page.state);
      updateControls();
      weighings.refresh();
    });
    source.addEventListener('state', (event) => {
      let state;
      try {
        state = JSON.parse(event.data);
      } catch {
        return;
      }
      if (state && typeof state === 'object') {
        page.streamOpen = true;
        showState(state, Date.now());
      }
    });
    source.addEventListener('error', () => {
      source.close();
      showStreamLost();
      setTimeout(() => this.open(), this.retryMs);
      this.retryMs = Math.min(2 * this.retryMs, 5000);
    });
  },
};

function start() {
  $('tare').addEventListener('click', tare);
  $('read').addEventListener('click', readSetValues);
  $('setvalues').addEventListener('submit', sendSetValues);
  for (const key of SetValueKeys)
    $(key).addEventListener('input', () => $(key).removeAttribute('aria-invalid'));
  new ResizeObserver(() => trend.drawSoon()).observe($('trend'));
  // The time axis moves on without new weights; not while the page is hidden.
  setInterval(() => trend.drawSoon(), 1000);
  document.addEventListener('visibilitychange', () => trend.drawSoon());
  stream.open();
}

start();
