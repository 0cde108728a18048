// The operators' panel: looks at the server through /api/state and /api/stream
// and acts through the /api POSTs, with the token the operator typed.
//
// Everything a player or an operator wrote (names, chat, reasons, errors)
// reaches the page through textContent or the canvas's fillText, never as
// markup. The token lives in this tab's sessionStorage only and travels as an
// Authorization header, never as a cookie.
"use strict";

(function () {
  const STATE_POLL_MS = 500;        // polling when the stream is unavailable
  const STREAM_RETRY_MS = 10000;    // a failed stream is tried again after this
  const FULL_STATE_MS = 2000;       // a stream with only position updates: full state this often
  const TRAIL_MS = 5000;            // how far back a player's trail goes
  const TRAIL_SPACING_UNITS = 0.5;  // a trail point only after moving this far
  const GRID_MIN_PX = 60;           // grid lines at least this far apart on screen
  const SCALE_BAR_PX = 120;         // the longest the scale bar gets
  const DOT_RADIUS_PX = 5;
  const ZOOM_STEP = 1.15;           // one wheel notch
  const MIN_SCALE = 0.005;          // pixels per world unit
  const MAX_SCALE = 200;
  const FIT_MARGIN_PX = 60;
  const TOKEN_KEY = "orvane-panel-token";

  const $ = (id) => document.getElementById(id);

  // --- Talking to the server ---------------------------------------------------

  let token = sessionStorage.getItem(TOKEN_KEY) || "";
  // Counts logins so that answers to a request sent with an older token are ignored.
  let generation = 0;

  function authHeaders() {
    return token ? { Authorization: "Bearer " + token } : {};
  }

  // Why the server refused, in words; null when it did not.
  function refusal(status, body) {
    const said = body && typeof body.error === "string" ? ": " + body.error : "";
    switch (status) {
      case 401: return "Refused (401): no token or a wrong one" + said;
      case 403: return "Refused (403): this token may not do that" + said;
      case 429: return "Refused (429): too many failed tries from here; wait a minute" + said;
      default: return null;
    }
  }

  async function readJson(response) {
    try { return await response.json(); } catch (e) { return null; }
  }

  // Sends one action; says in the status line what came of it.
  async function act(path, body, what) {
    setStatus(what + "…", "busy");
    let response;
    try {
      response = await fetch("/api/" + path, {
        method: "POST",
        headers: Object.assign({ "Content-Type": "application/json" }, authHeaders()),
        body: JSON.stringify(body),
        credentials: "omit",
        cache: "no-store",
      });
    } catch (e) {
      setStatus(what + ": the server cannot be reached", "error");
      return false;
    }
    const answer = await readJson(response);
    const refused = refusal(response.status, answer);
    if (refused) {
      setStatus(what + ": " + refused, "error");
      return false;
    }
    if (!response.ok || !answer || answer.ok !== true) {
      const error = answer && typeof answer.error === "string" ? answer.error : "HTTP " + response.status;
      setStatus(what + " failed: " + error, "error");
      return false;
    }
    const lines = Array.isArray(answer.lines) ? answer.lines.filter((l) => typeof l === "string") : [];
    setStatus(what + ": done" + (lines.length ? " — " + lines.join(" / ") : ""), "ok");
    refreshSoon();
    return true;
  }

  // --- Status line ---------------------------------------------------------------

  function setStatus(text, kind) {
    const line = $("status");
    line.textContent = text;
    line.dataset.kind = kind || "";
  }

  // --- Looking: the stream, or polling when it fails -----------------------------

  let state = null;
  let streamAbort = null;
  let pollTimer = 0;
  let retryTimer = 0;
  let lastFullState = 0;
  let fullStateAsked = false;  // a stream's full-state request under way
  let stopped = false;  // refused: wait for the operator to give another token

  function startLooking() {
    stopLooking();
    stopped = false;
    generation += 1;
    openStream(generation);
  }

  function stopLooking() {
    if (streamAbort) streamAbort.abort();
    streamAbort = null;
    clearTimeout(pollTimer);
    clearTimeout(retryTimer);
    pollTimer = 0;
    retryTimer = 0;
  }

  // A refusal ends all looking: trying again with the same token would only
  // count as more failed logins against this address.
  function refused(status, body) {
    stopped = true;
    stopLooking();
    setStatus(refusal(status, body) + ". Give a token above.", "error");
    $("feed-kind").textContent = "not looking";
  }

  async function openStream(gen) {
    const controller = new AbortController();
    streamAbort = controller;
    let response;
    try {
      response = await fetch("/api/stream", {
        headers: Object.assign({ Accept: "text/event-stream" }, authHeaders()),
        credentials: "omit",
        cache: "no-store",
        signal: controller.signal,
      });
    } catch (e) {
      if (gen === generation && !controller.signal.aborted) streamFailed(gen);
      return;
    }
    if (gen !== generation) return;
    if (refusal(response.status)) {
      refused(response.status, await readJson(response));
      return;
    }
    if (!response.ok || !response.body) {
      streamFailed(gen);
      return;
    }
    $("feed-kind").textContent = "live";
    try {
      await readEvents(response.body, (event, data) => {
        if (gen === generation) onStreamEvent(event, data, gen);
      });
    } catch (e) {
      // Aborted by us, or the connection broke: either way the stream is over.
    }
    if (gen === generation && !controller.signal.aborted) streamFailed(gen);
  }

  function streamFailed(gen) {
    if (stopped || gen !== generation) return;
    streamAbort = null;
    $("feed-kind").textContent = "polling";
    if (!pollTimer) poll(gen);
    clearTimeout(retryTimer);
    retryTimer = setTimeout(() => {
      if (gen !== generation || stopped) return;
      clearTimeout(pollTimer);
      pollTimer = 0;
      openStream(gen);
    }, STREAM_RETRY_MS);
  }

  // Server-sent events read by hand: EventSource cannot send the Authorization header.
  async function readEvents(body, onEvent) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    let event = "";
    let data = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffer += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffer.search(/\r\n|\r|\n/)) >= 0) {
        // A lone CR at the end may be the first half of a CRLF still on its way.
        if (end === buffer.length - 1 && buffer[end] === "\r") break;
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + (buffer.startsWith("\r\n", end) ? 2 : 1));
        if (line === "") {
          if (data.length) onEvent(event || "message", data.join("\n"));
          event = "";
          data = [];
          continue;
        }
        if (line.startsWith(":")) continue;  // a comment, kept alive
        const colon = line.indexOf(":");
        const field = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? "" : line.slice(colon + 1);
        if (value.startsWith(" ")) value = value.slice(1);
        if (field === "event") event = value;
        else if (field === "data") data.push(value);
      }
    }
  }

  function onStreamEvent(event, data, gen) {
    let parsed;
    try { parsed = JSON.parse(data); } catch (e) { return; }
    if (event === "state") {
      showState(parsed);
    } else if (event === "players") {
      mergePositions(Array.isArray(parsed) ? parsed : parsed && parsed.players);
      // Position updates alone say nothing of chat, figures or bans.
      if (Date.now() - lastFullState > FULL_STATE_MS && !fullStateAsked) {
        fullStateAsked = true;
        fetchState(gen).finally(() => { fullStateAsked = false; });
      }
    }
  }

  async function fetchState(gen) {
    let response;
    try {
      response = await fetch("/api/state", { headers: authHeaders(), credentials: "omit", cache: "no-store" });
    } catch (e) {
      if (gen === generation) setStatus("The server cannot be reached; trying again", "look-error");
      return false;
    }
    if (gen !== generation) return false;
    if (refusal(response.status)) {
      refused(response.status, await readJson(response));
      return false;
    }
    const parsed = response.ok ? await readJson(response) : null;
    if (gen !== generation) return false;
    if (!parsed) {
      setStatus("The server answered /api/state with HTTP " + response.status, "look-error");
      return false;
    }
    showState(parsed);
    return true;
  }

  async function poll(gen) {
    pollTimer = -1;  // a poll is under way
    await fetchState(gen);
    if (gen !== generation || stopped || pollTimer === 0) return;
    pollTimer = setTimeout(() => poll(gen), STATE_POLL_MS);
  }

  // After an action: show its effect without waiting for the next event.
  function refreshSoon() {
    if (!stopped) fetchState(generation);
  }

  // --- The state --------------------------------------------------------------------

  function showState(next) {
    if (!next || typeof next !== "object") return;
    lastFullState = Date.now();
    state = next;
    const players = Array.isArray(next.players) ? next.players : [];
    state.players = players;
    recordTrails(players);
    if ($("status").dataset.kind === "look-error") setStatus("", "");
    showHeader(next);
    showPlayers(players);
    showChat(Array.isArray(next.chat) ? next.chat : []);
    showFigures(next.figures || {}, next.uptime);
    showModes(Array.isArray(next.modes) ? next.modes : []);
    showBans(Array.isArray(next.bans) ? next.bans : []);
    if (!view.placed) fitView();
    requestDraw();
  }

  function mergePositions(list) {
    if (!state || !Array.isArray(list)) return;
    const byId = new Map(state.players.map((p) => [p.id, p]));
    for (const update of list) {
      const player = update && byId.get(update.id);
      if (player && "position" in update) player.position = update.position;
    }
    recordTrails(state.players);
    requestDraw();
  }

  function positionOf(player) {
    const p = player && player.position;
    if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
    return p;
  }

  function textOf(value, otherwise) {
    return typeof value === "string" ? value : otherwise;
  }

  function showHeader(s) {
    $("server-name").textContent = textOf(s.name, "");
    $("server-meta").textContent = s.version ? "version " + s.version : "";
  }

  function duration(seconds) {
    if (!Number.isFinite(seconds) || seconds < 0) return "";
    seconds = Math.floor(seconds);
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = seconds % 60;
    const two = (n) => String(n).padStart(2, "0");
    if (h > 0) return h + " h " + two(m) + " min";
    if (m > 0) return m + " min " + two(s) + " s";
    return s + " s";
  }

  function element(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = text;
    if (className) node.className = className;
    return node;
  }

  function button(text, onClick, className) {
    const node = element("button", text, className);
    node.type = "button";
    node.addEventListener("click", onClick);
    return node;
  }

  // --- Players table: rows kept by id, so that a button is not replaced under the pointer

  const rows = new Map();

  function showPlayers(players) {
    const body = $("players");
    const seen = new Set();
    let place = 0;
    for (const player of players) {
      seen.add(player.id);
      let row = rows.get(player.id);
      if (!row) {
        row = makeRow(player.id);
        rows.set(player.id, row);
      }
      row.player = player;
      const cells = row.cells;
      cells.id.textContent = String(player.id);
      cells.name.textContent = textOf(player.name, "");
      cells.name.title = textOf(player.name, "");
      cells.kind.textContent = player.bot ? "server character" : "";
      cells.address.textContent = player.bot ? "—" : textOf(player.address, "");
      cells.rtt.textContent = Number.isFinite(player.rtt) && player.rtt >= 0 ? player.rtt + " ms" : "—";
      cells.connected.textContent = duration(player.connected);
      cells.account.textContent = textOf(player.account, "guest");
      row.node.classList.toggle("bot", !!player.bot);
      row.node.classList.toggle("followed", follow === player.id);
      // The server's order; a row already in place is not moved, so that a
      // click on its buttons is not lost.
      if (body.children[place] !== row.node) body.insertBefore(row.node, body.children[place] || null);
      place += 1;
    }
    for (const [id, row] of rows) {
      if (!seen.has(id)) {
        row.node.remove();
        rows.delete(id);
      }
    }
    if (follow !== null && !seen.has(follow)) unfollow();
  }

  function makeRow(id) {
    const node = element("tr");
    node.dataset.id = String(id);
    const cells = {};
    for (const name of ["id", "name", "address", "rtt", "connected", "account"]) {
      cells[name] = element("td", "", "c-" + name);
      node.appendChild(cells[name]);
    }
    // The name cell holds the name and, apart, what kind of player it is.
    const nameCell = cells.name;
    cells.name = element("span", "", "name");
    cells.kind = element("span", "", "kind");
    nameCell.append(cells.name, cells.kind);
    const actions = element("td", "", "c-actions");
    const row = { node, cells, player: null };
    const who = () => "“" + textOf(row.player.name, "") + "” (" + row.player.id + ")";
    actions.appendChild(button("Follow", () => followPlayer(id), "follow"));
    actions.appendChild(button("Message", () => ask("Message to " + who(), "Text", true, (text) =>
      act("message", { id, text }, "Message to " + who())), "message"));
    actions.appendChild(button("Kick", () => ask("Kick " + who(), "Reason (may be empty)", false, (reason) =>
      act("kick", { id, reason }, "Kick " + who())), "kick danger"));
    actions.appendChild(button("Ban", () => ask("Ban " + who() + " and its address", "Reason", true, (reason) =>
      act("ban", { id, reason }, "Ban " + who())), "ban danger"));
    node.appendChild(actions);
    return row;
  }

  // --- Asking for a text (a reason, a message) -----------------------------------

  let asked = null;

  function ask(title, label, required, then) {
    const dialog = $("ask");
    $("ask-title").textContent = title;
    $("ask-label").textContent = label;
    const input = $("ask-text");
    input.value = "";
    input.required = required;
    asked = then;
    dialog.showModal();
    input.focus();
  }

  function setUpAsk() {
    const dialog = $("ask");
    $("ask-form").addEventListener("submit", (e) => {
      e.preventDefault();
      const then = asked;
      asked = null;
      const text = $("ask-text").value;
      dialog.close();
      if (then) then(text);
    });
    $("ask-cancel").addEventListener("click", () => {
      asked = null;
      dialog.close();
    });
  }

  // --- Chat ---------------------------------------------------------------------

  let chatKey = "";

  function clock(ms) {
    if (!Number.isFinite(ms)) return "";
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, "0");
    return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
  }

  function showChat(lines) {
    const last = lines[lines.length - 1];
    const key = lines.length + "|" + (last ? last.at + "|" + last.line : "");
    if (key === chatKey) return;
    chatKey = key;
    const list = $("chat");
    const atBottom = list.scrollHeight - list.scrollTop - list.clientHeight < 4;
    const items = lines.map((entry) => {
      const item = element("li");
      item.appendChild(element("time", clock(entry && entry.at), "at"));
      item.appendChild(element("span", textOf(entry && entry.line, ""), "line"));
      return item;
    });
    list.replaceChildren(...items);
    if (atBottom) list.scrollTop = list.scrollHeight;
  }

  // --- Figures, modes, bans ---------------------------------------------------------

  function rate(n) {
    return Number.isFinite(n) ? n.toFixed(1) + " /s" : "—";
  }

  function showFigures(f, uptime) {
    const players = Number.isFinite(f.players) ? f.players : "—";
    $("fig-players").textContent = players + (Number.isFinite(f.maxPlayers) ? " / " + f.maxPlayers : "");
    $("fig-in").textContent = rate(f.messagesInPerSecond);
    $("fig-out").textContent = rate(f.messagesOutPerSecond);
    $("fig-uptime").textContent = duration(uptime) || "—";
    drawHistogram(Array.isArray(f.passTimeHistogram) ? f.passTimeHistogram : []);
  }

  let modesKey = "";

  function showModes(modes) {
    const key = JSON.stringify(modes);
    if (key === modesKey) return;
    modesKey = key;
    const items = modes.map((mode) => {
      const name = textOf(mode && mode.name, "");
      const item = element("li");
      item.appendChild(element("span", name, "mode-name"));
      const error = mode && typeof mode.error === "string" ? mode.error : null;
      item.appendChild(element("span", error === null ? "running" : "error: " + error, error === null ? "mode-ok" : "mode-error"));
      item.appendChild(button("Reload", () => act("reload", { mode: name }, "Reload " + name), "reload"));
      return item;
    });
    if (!items.length) items.push(element("li", "no game modes", "meta"));
    $("modes").replaceChildren(...items);
  }

  let bansKey = "";

  function showBans(bans) {
    const key = JSON.stringify(bans);
    if (key === bansKey) return;
    bansKey = key;
    const rowsOut = bans.map((ban) => {
      const address = textOf(ban && ban.address, "");
      const row = element("tr");
      row.appendChild(element("td", address, "c-address"));
      row.appendChild(element("td", textOf(ban && ban.reason, ""), "c-reason"));
      row.appendChild(element("td", textOf(ban && ban.by, ""), "c-by"));
      const cell = element("td");
      cell.appendChild(button("Unban", () => act("unban", { address }, "Unban " + address), "unban"));
      row.appendChild(cell);
      return row;
    });
    if (!rowsOut.length) {
      const row = element("tr");
      const cell = element("td", "no bans", "meta");
      cell.colSpan = 4;
      row.appendChild(cell);
      rowsOut.push(row);
    }
    $("bans").replaceChildren(...rowsOut);
  }

  // --- Canvas helpers --------------------------------------------------------------

  const colours = new Map();

  // A custom property of panel.css (colours, the font), read once.
  function css(name) {
    if (!colours.has(name)) colours.set(name, getComputedStyle(document.documentElement).getPropertyValue(name).trim());
    return colours.get(name);
  }

  // Sizes the backing store to the element's size on screen; returns the context
  // drawing in CSS pixels.
  function fitCanvas(canvas) {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const ctx = canvas.getContext("2d");
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return { ctx, w: canvas.clientWidth, h: canvas.clientHeight };
  }

  // 1, 2 or 5 times a power of ten, at least min.
  function niceStep(min) {
    const power = Math.pow(10, Math.floor(Math.log10(min)));
    for (const m of [1, 2, 5, 10]) if (m * power >= min) return m * power;
    return 10 * power;
  }

  function unitsText(n) {
    return (n >= 1 ? String(Math.round(n)) : String(Number(n.toPrecision(2)))) + " units";
  }

  // --- The pass-time chart -----------------------------------------------------------

  // Each entry: [upper bound in seconds, passes]; drawn as given, one bar each,
  // labelled with its bound in milliseconds.
  function drawHistogram(buckets) {
    const { ctx, w, h } = fitCanvas($("histogram"));
    ctx.clearRect(0, 0, w, h);
    const entries = buckets.filter((b) => Array.isArray(b) && Number.isFinite(b[0]) && Number.isFinite(b[1]));
    ctx.font = "11px " + css("--font");
    ctx.fillStyle = css("--muted");
    if (!entries.length) {
      ctx.fillText("no passes yet", 8, h / 2);
      return;
    }
    const labelH = 16;
    const top = 14;
    const max = Math.max(1, ...entries.map((b) => b[1]));
    const slot = w / entries.length;
    const barW = Math.max(2, slot * 0.7);
    ctx.textAlign = "center";
    entries.forEach(([bound, count], i) => {
      const x = i * slot + (slot - barW) / 2;
      const barH = (h - labelH - top) * (count / max);
      ctx.fillStyle = css("--accent");
      ctx.fillRect(x, h - labelH - barH, barW, barH);
      ctx.fillStyle = css("--muted");
      ctx.fillText(String(Number((bound * 1000).toPrecision(3))), i * slot + slot / 2, h - 4);
      ctx.fillStyle = css("--text");
      ctx.fillText(String(count), i * slot + slot / 2, Math.max(top - 2, h - labelH - barH - 3));
    });
  }

  // --- The map -----------------------------------------------------------------------

  // Screen = (world - centre) * scale, north up.
  const view = { cx: 0, cy: 0, scale: 2, placed: false };
  let follow = null;
  const trails = new Map();  // id -> [{t, x, y}]
  let drawQueued = false;
  let drawnKey = "";

  function recordTrails(players) {
    const now = Date.now();
    const alive = new Set();
    for (const player of players) {
      const p = positionOf(player);
      if (!p) continue;
      alive.add(player.id);
      let trail = trails.get(player.id);
      if (!trail) trails.set(player.id, (trail = []));
      const last = trail[trail.length - 1];
      if (!last || Math.hypot(p.x - last.x, p.y - last.y) >= TRAIL_SPACING_UNITS) trail.push({ t: now, x: p.x, y: p.y });
    }
    for (const [id, trail] of trails) {
      while (trail.length && now - trail[0].t > TRAIL_MS) trail.shift();
      if (!alive.has(id) && !trail.length) trails.delete(id);
    }
  }

  function requestDraw() {
    if (drawQueued) return;
    drawQueued = true;
    requestAnimationFrame(() => {
      drawQueued = false;
      drawMap();
    });
  }

  function toScreen(x, y, w, h) {
    return [w / 2 + (x - view.cx) * view.scale, h / 2 - (y - view.cy) * view.scale];
  }

  function fitView() {
    const canvas = $("map");
    const points = (state ? state.players : []).map(positionOf).filter(Boolean);
    if (!points.length) return;
    const xs = points.map((p) => p.x);
    const ys = points.map((p) => p.y);
    const spanX = Math.max(...xs) - Math.min(...xs);
    const spanY = Math.max(...ys) - Math.min(...ys);
    view.cx = (Math.max(...xs) + Math.min(...xs)) / 2;
    view.cy = (Math.max(...ys) + Math.min(...ys)) / 2;
    const w = Math.max(1, canvas.clientWidth - 2 * FIT_MARGIN_PX);
    const h = Math.max(1, canvas.clientHeight - 2 * FIT_MARGIN_PX);
    view.scale = clamp(Math.min(w / Math.max(spanX, 1), h / Math.max(spanY, 1)), MIN_SCALE, 20);
    view.placed = true;
    requestDraw();
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function followPlayer(id) {
    follow = id;
    for (const [rid, row] of rows) row.node.classList.toggle("followed", rid === id);
    const row = rows.get(id);
    $("following").textContent = row ? "following " + textOf(row.player.name, "") : "";
    $("unfollow").hidden = false;
    requestDraw();
  }

  function unfollow() {
    follow = null;
    for (const row of rows.values()) row.node.classList.remove("followed");
    $("following").textContent = "";
    $("unfollow").hidden = true;
  }

  function drawMap() {
    const { ctx, w, h } = fitCanvas($("map"));
    const players = state ? state.players : [];
    if (follow !== null) {
      const p = positionOf(players.find((pl) => pl.id === follow));
      if (p) {
        view.cx = p.x;
        view.cy = p.y;
      }
    }
    ctx.fillStyle = css("--map-bg");
    ctx.fillRect(0, 0, w, h);
    drawGrid(ctx, w, h);
    drawAreas(ctx, w, h, state && Array.isArray(state.areas) ? state.areas : []);
    drawTrails(ctx, w, h);
    const drawn = drawPlayers(ctx, w, h, players);
    drawScale(ctx, w, h);
    reportDrawn(drawn);
  }

  function drawGrid(ctx, w, h) {
    const step = niceStep(GRID_MIN_PX / view.scale);
    const left = view.cx - w / 2 / view.scale;
    const right = view.cx + w / 2 / view.scale;
    const bottom = view.cy - h / 2 / view.scale;
    const top = view.cy + h / 2 / view.scale;
    ctx.lineWidth = 1;
    for (let x = Math.ceil(left / step) * step; x <= right; x += step) {
      const [sx] = toScreen(x, 0, w, h);
      ctx.strokeStyle = Math.abs(x) < step / 2 ? css("--grid-axis") : css("--grid");
      ctx.beginPath();
      ctx.moveTo(Math.round(sx) + 0.5, 0);
      ctx.lineTo(Math.round(sx) + 0.5, h);
      ctx.stroke();
    }
    for (let y = Math.ceil(bottom / step) * step; y <= top; y += step) {
      const [, sy] = toScreen(0, y, w, h);
      ctx.strokeStyle = Math.abs(y) < step / 2 ? css("--grid-axis") : css("--grid");
      ctx.beginPath();
      ctx.moveTo(0, Math.round(sy) + 0.5);
      ctx.lineTo(w, Math.round(sy) + 0.5);
      ctx.stroke();
    }
  }

  function drawAreas(ctx, w, h, areas) {
    ctx.font = "11px " + css("--font");
    ctx.textAlign = "center";
    for (const area of areas) {
      if (!area || !Number.isFinite(area.x) || !Number.isFinite(area.y)) continue;
      const [sx, sy] = toScreen(area.x, area.y, w, h);
      const r = Math.max(4, (Number.isFinite(area.radius) ? area.radius : 0) * view.scale);
      ctx.strokeStyle = css("--area");
      ctx.fillStyle = css("--area-fill");
      ctx.lineWidth = 2;
      ctx.setLineDash([6, 4]);
      ctx.beginPath();
      ctx.arc(sx, sy, r, 0, 2 * Math.PI);
      ctx.fill();
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = css("--area");
      const label = [textOf(area.mode, ""), textOf(area.name, "")].filter(Boolean).join(" · ");
      ctx.fillText(label, sx, sy + r + 13);
    }
  }

  function drawTrails(ctx, w, h) {
    const now = Date.now();
    for (const [id, trail] of trails) {
      const player = state && state.players.find((p) => p.id === id);
      ctx.fillStyle = player && player.bot ? css("--bot") : css("--player");
      for (const point of trail.slice(0, -1)) {
        const age = (now - point.t) / TRAIL_MS;
        if (age >= 1) continue;
        const [sx, sy] = toScreen(point.x, point.y, w, h);
        ctx.globalAlpha = 0.6 * (1 - age);
        ctx.beginPath();
        ctx.arc(sx, sy, 2.5, 0, 2 * Math.PI);
        ctx.fill();
      }
    }
    ctx.globalAlpha = 1;
  }

  // Returns what was drawn inside the canvas: [{id, name, x, y}] in world units.
  function drawPlayers(ctx, w, h, players) {
    const drawn = [];
    ctx.font = "12px " + css("--font");
    ctx.textAlign = "left";
    for (const player of players) {
      const p = positionOf(player);
      if (!p) continue;
      const [sx, sy] = toScreen(p.x, p.y, w, h);
      if (sx < -DOT_RADIUS_PX || sy < -DOT_RADIUS_PX || sx > w + DOT_RADIUS_PX || sy > h + DOT_RADIUS_PX) continue;
      const followed = follow === player.id;
      ctx.lineWidth = followed ? 3 : 1.5;
      ctx.strokeStyle = followed ? css("--follow") : css("--map-bg");
      if (player.bot) {
        ctx.fillStyle = css("--bot");
        ctx.beginPath();
        ctx.rect(sx - DOT_RADIUS_PX, sy - DOT_RADIUS_PX, 2 * DOT_RADIUS_PX, 2 * DOT_RADIUS_PX);
      } else {
        ctx.fillStyle = css("--player");
        ctx.beginPath();
        ctx.arc(sx, sy, DOT_RADIUS_PX + 1, 0, 2 * Math.PI);
      }
      ctx.fill();
      ctx.stroke();
      const name = textOf(player.name, "") || "#" + player.id;
      ctx.lineWidth = 3;
      ctx.strokeStyle = css("--map-bg");
      ctx.strokeText(name, sx + DOT_RADIUS_PX + 4, sy + 4);
      ctx.fillStyle = player.bot ? css("--bot-text") : css("--text");
      ctx.fillText(name, sx + DOT_RADIUS_PX + 4, sy + 4);
      drawn.push({ id: player.id, name, x: p.x, y: p.y, sx: Math.round(sx), sy: Math.round(sy), bot: !!player.bot });
    }
    return drawn;
  }

  function drawScale(ctx, w, h) {
    const units = niceStep(SCALE_BAR_PX / 2 / view.scale);
    const px = units * view.scale;
    const x = 14;
    const y = h - 16;
    ctx.strokeStyle = css("--text");
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(x, y - 5);
    ctx.lineTo(x, y);
    ctx.lineTo(x + px, y);
    ctx.lineTo(x + px, y - 5);
    ctx.stroke();
    ctx.font = "12px " + css("--font");
    ctx.textAlign = "left";
    ctx.fillStyle = css("--text");
    ctx.fillText(unitsText(units), x + px + 8, y + 1);
    const [wx, wy] = [view.cx, view.cy];
    ctx.textAlign = "right";
    ctx.fillStyle = css("--muted");
    ctx.fillText("centre " + Math.round(wx) + ", " + Math.round(wy), w - 10, h - 12);
  }

  // The offscreen list mirrors the last frame (who, where in the world and on
  // the canvas) and the canvas's data- attributes its view, so that what the map
  // shows can be read without pixels; rewritten only when it changes.
  function reportDrawn(drawn) {
    const canvas = $("map");
    canvas.dataset.scale = String(view.scale);
    canvas.dataset.cx = String(view.cx);
    canvas.dataset.cy = String(view.cy);
    const key = JSON.stringify(drawn);
    if (key === drawnKey) return;
    drawnKey = key;
    const items = drawn.map((d) => {
      const item = element("li", d.name);
      for (const field of ["id", "x", "y", "sx", "sy", "bot"]) item.dataset[field] = String(d[field]);
      return item;
    });
    $("drawn-names").replaceChildren(...items);
  }

  function setUpMap() {
    const canvas = $("map");
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      const rect = canvas.getBoundingClientRect();
      const mx = e.clientX - rect.left;
      const my = e.clientY - rect.top;
      // Zoom about the pointer: the world point under it stays under it.
      const wx = view.cx + (mx - rect.width / 2) / view.scale;
      const wy = view.cy - (my - rect.height / 2) / view.scale;
      const factor = e.deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP;
      view.scale = clamp(view.scale * factor, MIN_SCALE, MAX_SCALE);
      if (follow === null) {
        view.cx = wx - (mx - rect.width / 2) / view.scale;
        view.cy = wy + (my - rect.height / 2) / view.scale;
      }
      view.placed = true;
      requestDraw();
    }, { passive: false });
    let drag = null;
    canvas.addEventListener("pointerdown", (e) => {
      drag = { x: e.clientX, y: e.clientY };
      canvas.setPointerCapture(e.pointerId);
      canvas.classList.add("dragging");
    });
    canvas.addEventListener("pointermove", (e) => {
      if (!drag) return;
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      if (dx === 0 && dy === 0) return;
      if (follow !== null) unfollow();
      view.cx -= dx / view.scale;
      view.cy += dy / view.scale;
      view.placed = true;
      drag = { x: e.clientX, y: e.clientY };
      requestDraw();
    });
    const endDrag = () => {
      drag = null;
      canvas.classList.remove("dragging");
    };
    canvas.addEventListener("pointerup", endDrag);
    canvas.addEventListener("pointercancel", endDrag);
    new ResizeObserver(() => {
      requestDraw();
      if (state) drawHistogram(((state.figures || {}).passTimeHistogram) || []);
    }).observe(canvas);
    $("fit").addEventListener("click", () => {
      unfollow();
      fitView();
    });
    $("unfollow").addEventListener("click", unfollow);
    // Trails fade even when nobody moves.
    setInterval(() => { if (trails.size) requestDraw(); }, 250);
  }

  // --- Start ------------------------------------------------------------------------

  function setUpForms() {
    $("login").addEventListener("submit", (e) => {
      e.preventDefault();
      token = $("token").value.trim();
      $("token").value = "";
      if (token) sessionStorage.setItem(TOKEN_KEY, token);
      else sessionStorage.removeItem(TOKEN_KEY);
      setStatus(token ? "Token in use for this tab" : "Looking without a token", "ok");
      startLooking();
    });
    $("forget").addEventListener("click", () => {
      token = "";
      sessionStorage.removeItem(TOKEN_KEY);
      setStatus("Token forgotten; looking without one", "ok");
      startLooking();
    });
    $("say").addEventListener("submit", (e) => {
      e.preventDefault();
      const input = $("say-text");
      const text = input.value;
      if (!text.trim()) return;
      act("say", { text }, "Say").then((ok) => { if (ok) input.value = ""; });
    });
    $("reload-all").addEventListener("click", () => act("reload", {}, "Reload every mode"));
  }

  setUpAsk();
  setUpMap();
  setUpForms();
  // Without a token it still looks: a server without a look token lets its own machine look.
  startLooking();
})();
