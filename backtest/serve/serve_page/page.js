// The page of zarn-backtest serve: every change of a control asks the server for the exact odds of the
// settings; only the answer to the newest question is ever shown. Every figure is the server's JSON,
// formatted as the command line's summary formats it.
'use strict';

const fields = ['table', 'base-unit', 'max-spins', 'balance', 'goal', 'max-loss', 'progression', 'mode', 'wait',
  'dummy-every', 'dummy-type'];
const runFields = ['sessions', 'seed'];
const page = Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, '0')).join('');
const $ = (id) => document.getElementById(id);

// The newest question asked; an answer to any other is dropped.
let asked = 0;
let pending = null;
let shownDoc = null;
let shownCommand = '';

const fixed = (v, digits) => Number(v).toFixed(digits);
const percent = (p) => `${fixed(100 * p, 4)} %`;
const money = (cents) => fixed(cents / 100, 2);

function settings(names) {
  const s = {};
  for (const name of names) s[name] = $(`f-${name}`).value;
  return s;
}

function setStatus(text, error = false) {
  $('status').textContent = text;
  $('status').classList.toggle('error', error);
}

function rows(table, entries) {
  table.replaceChildren(...entries.map(([name, value]) => {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    const td = document.createElement('td');
    th.textContent = name;
    td.textContent = value;
    tr.append(th, td);
    return tr;
  }));
}

// Asks `path` and hands the answer to `show` only while it is still the newest question.
async function ask(path, body, show) {
  asked += 1;
  const mine = asked;
  pending?.abort();
  const controller = new AbortController();
  pending = controller;
  let answer;
  let status;
  try {
    const res = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ page, seq: mine, ...body }),
      signal: controller.signal,
    });
    answer = await res.json();
    status = answer.status ?? res.status;
  } catch (e) {
    if (e.name === 'AbortError') return;
    if (mine === asked) setStatus(`The server did not answer: ${e.message}`, true);
    return;
  }
  if (mine !== asked || answer.seq !== mine) return;
  pending = null;
  document.body.dataset.shown = String(mine);
  show(status, answer);
}

function showCommand(command, doc) {
  shownCommand = command;
  shownDoc = doc;
  if (!$('command').hidden) $('command').textContent = command;
  const link = $('download-json');
  if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
  if (doc) {
    const text = JSON.stringify(doc, null, 2);
    link.href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
    link.hidden = false;
    $('json').textContent = text;
    $('json-details').hidden = false;
  } else {
    link.hidden = true;
    $('json-details').hidden = true;
  }
}

// The advice's rows as the page shows them: one per base unit and stakes, money first.
function adviceRows(rows) {
  // The columns of advise's summary: the two ways to a loss are its max loss and its stop before a bet.
  const head = ['Base unit', 'Stakes', 'Goal reached', 'Max loss', 'Stopped before a bet', 'Mean per session',
    'Worst result (chance)', ''];
  const tr = (cells, tag) => {
    const row = document.createElement('tr');
    row.append(...cells.map((text) => {
      const cell = document.createElement(tag);
      cell.textContent = text;
      return cell;
    }));
    return row;
  };
  $('advice-rows').replaceChildren(tr(head, 'th'), ...rows.map((r) => {
    const goal = r.method === 'exact' ? percent(r.goal_chance)
      : `${percent(r.goal_chance)} (95 %: ${percent(r.goal_low)} to ${percent(r.goal_high)})`;
    const marks = `${r.frontier_cost ? '*' : ''}${r.frontier_worst ? '+' : ''}${r.method === 'exact' ? '' : ' estimate'}`;
    return tr([String(r.base_unit), r.flat ? 'flat' : r.progression.join(','), goal, percent(r.exits['max loss']),
      percent(r.exits['stop-loss before a bet']),
      money(r.net_mean), `${money(r.worst)} (${percent(r.worst_chance)})`, marks.trim()], 'td');
  }));
}

function adviceSummary(doc) {
  const lines = [];
  if (doc.recommendation !== null && doc.recommendation !== undefined) {
    const r = doc.rows[doc.recommendation];
    const mean = r.net_mean <= 0 ? `costs ${money(-r.net_mean)}` : `gains ${money(r.net_mean)}`;
    lines.push(`Recommended: base unit ${r.base_unit}${r.flat ? ', flat stakes' : ''}: the goal in ${percent(r.goal_chance)} of ` +
      `sessions; it ${mean} a session on average.`);
  }
  for (const h of doc.host ?? []) {
    if (h.likely_pick !== null) lines.push(`The host most often picks base unit ${h.likely_pick}.`);
  }
  return lines.join(' ');
}

// The advice's document to download; none while it solves.
function adviceLink(doc) {
  const link = $('download-advice');
  if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
  const text = doc ? JSON.stringify(doc, null, 1) : '';
  link.hidden = !doc;
  link.href = doc ? URL.createObjectURL(new Blob([text], { type: 'application/json' })) : '#';
  $('advice-json').textContent = text;
  $('advice-json-details').hidden = !doc;
}

// The advice of question `seq`, while it is the newest; solving: its rows so far, then asked again.
function showAdvice(seq, advice) {
  if (seq !== asked) return;
  const status = $('advice-status');
  if (advice === null || advice === undefined || advice.state === 'cancelled') return;
  document.body.dataset.advice = `${seq} ${advice.state}`;
  status.classList.toggle('error', advice.state === 'refused');
  if (advice.state === 'refused') {
    status.textContent = `zarn-backtest: ${advice.error}`;
    adviceRows([]);
    return;
  }
  const done = advice.state === 'done';
  adviceRows(done ? advice.doc.rows : advice.rows);
  if (done) adviceLink(advice.doc);
  status.textContent = done ? adviceSummary(advice.doc) : `Solving base unit ${advice.done + 1} of ${advice.of}…`;
  if (!done) setTimeout(() => pollAdvice(seq), 300);
}

async function pollAdvice(seq) {
  if (seq !== asked) return;
  let answer;
  try {
    const res = await fetch('/api/advice', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ page, seq }),
    });
    answer = await res.json();
    if ((answer.status ?? res.status) !== 200) return;  // newer settings' advice is on its way
  } catch (e) {
    if (seq === asked) $('advice-status').textContent = `The server did not answer: ${e.message}`;
    return;
  }
  if (answer.seq !== seq || seq !== asked) {
    // Noted, so that a test knows a late answer came and was left out.
    document.body.dataset.dropped = `${document.body.dataset.dropped ?? ''} ${answer.seq}`;
    return;
  }
  showAdvice(seq, answer.advice);
}

function showExact(status, answer) {
  $('monte-carlo').hidden = true;
  if (status !== 200) {
    $('exact').hidden = true;
    showCommand(answer.command || '', null);
    if (answer.solvable === false) {
      setStatus('Too large to solve exactly.', true);
      $('refusal').textContent = `zarn-backtest: ${answer.error}`;
      $('too-large').hidden = false;
    } else {
      $('too-large').hidden = true;
      setStatus(`zarn-backtest: ${answer.error || answer.stale || answer.busy}`, true);
    }
    return;
  }
  const doc = answer.doc;
  $('too-large').hidden = true;
  $('money-profit').textContent = percent(doc.money.profit);
  $('money-loss').textContent = percent(doc.money.loss);
  $('money-even').textContent = percent(doc.money.even);
  $('net-mean').textContent = money(doc.net.mean);
  $('net-median').textContent = money(doc.net.quantiles['50']);
  rows($('outcomes'), Object.entries(doc.outcomes).filter(([name]) => name !== 'Spin Cap')
    .map(([name, o]) => [name, percent(o.probability)]));
  rows($('exits'), Object.entries(doc.exits).filter(([name]) => name !== 'spin cap')
    .map(([, o]) => [o.words, percent(o.probability)]));
  $('spins-mean').textContent = fixed(doc.spins.mean, 3);
  $('staked-mean').textContent = money(doc.staked.mean);
  $('returned-mean').textContent = money(doc.returned.mean);
  $('return-per-unit').textContent = fixed(doc.return_per_unit.expected, 6);
  const beyond = doc.spins.beyond_cap;
  $('beyond-cap').textContent = `${beyond.exact ? '' : 'at most '}${beyond.probability}`;
  // SVG drawn by the server's chart code, its text escaped there.
  $('figures').innerHTML = answer.figures;
  $('advice-command').textContent = answer.advice_command;
  $('advice-status').textContent = '';
  adviceRows([]);
  adviceLink(null);
  showAdvice(answer.seq, answer.advice);
  $('exact').hidden = false;
  showCommand(answer.command, doc);
  setStatus(`Solved exactly in ${fixed(doc.timing.seconds, 3)} s (${doc.solve.states} states).`);
}

// A share with its 95 % interval, as the run summary gives it.
const interval = (p) => `${percent(p.share)} (95 %: ${percent(p.low)} to ${percent(p.high)})`;

function showRun(status, answer) {
  if (status !== 200) {
    setStatus(`zarn-backtest: ${answer.error || answer.stale || answer.busy}`, true);
    return;
  }
  const doc = answer.doc;
  const m = doc.money;
  rows($('mc-money'), [['Ends with a profit', interval(m.profit)], ['Ends with a loss', interval(m.loss)],
    ['Ends even', interval(m.even)], ['Mean result per session', money(m.per_session)]]);
  $('monte-carlo').hidden = false;
  showCommand(answer.command, doc);
  setStatus(`Played ${doc.sessions} sessions in ${fixed(doc.timing.seconds, 3)} s.`);
}

function changed() {
  setStatus('Solving…');
  ask('/api/exact', { settings: settings(fields) }, showExact);
}

function fill(select, values, chosen) {
  select.replaceChildren(...values.map((v) => new Option(v, v, v === chosen, v === chosen)));
}

async function start() {
  const res = await fetch('/api/form');
  const form = await res.json();
  const d = form.defaults;
  fill($('f-table'), form.tables, d.table);
  fill($('f-base-unit'), form.chips.includes(d['base-unit']) ? form.chips : [d['base-unit'], ...form.chips], d['base-unit']);
  fill($('f-dummy-type'), form.dummy_types, d['dummy-type']);
  for (const name of [...fields, ...runFields]) {
    const control = $(`f-${name}`);
    control.value = d[name];
    if (form.help[name]) control.title = form.help[name];
    if (fields.includes(name)) control.addEventListener(control.tagName === 'SELECT' ? 'change' : 'input', changed);
  }
  $('run-monte-carlo').addEventListener('click', () => {
    setStatus('Playing…');
    ask('/api/run', { settings: { ...settings(fields), ...settings(runFields) } }, showRun);
  });
  $('show-command').addEventListener('click', () => {
    $('command').hidden = !$('command').hidden;
    $('command').textContent = shownCommand;
  });
  changed();
}

start().catch((e) => setStatus(`The page could not start: ${e.message}`, true));
