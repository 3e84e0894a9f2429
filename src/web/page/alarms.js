// The alarms page: a day's alarms as a bar a minute and as episodes (alarms closer together
// than the program's gap, newest first, one card each with its first picture, its start, length
// and count, a click playing it; older ones fetched as the list scrolls to them) or, with the
// switch 每条报警, as every alarm's picture; thumbnails load as they scroll into view. A player
// for a span of records shows each row at the time the program's own player would.
'use strict';

window.Alarms = (() => {
  const kThumbWidth = 160;
  const kThumbHeight = 120;
  // The rows played around an alarm picture: some seconds before and after it at ten rows a
  // second.
  const kRowsAround = 50;
  // The rows played before an episode's first alarm: two seconds of the room before it.
  const kRowsBeforeEpisode = 20;
  // Older episodes are fetched when the end of the list is this near the view.
  const kLoadAheadPx = 400;
  // How many pictures ahead of the one shown are fetched already.
  const kPreload = 4;
  // The rows of a span answer left to play when the next answer is asked for.
  const kFetchAhead = 100;

  let currentDay = '';
  let dayAnswer = null;
  // The episodes shown: the first answer's and the older ones fetched as the list scrolled,
  // newest first; next: the record to ask for older ones before (null: none are left).
  const episodes = {items: [], next: null, first: 0, loading: null};
  let refreshing = null;
  let refreshAgain = false;

  function $(id) {
    return document.getElementById(id);
  }

  function today() {
    const d = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  }

  // ---- Days ----

  async function loadDays() {
    const answer = await Movarix.getJson('/api/days');
    const select = $('day');
    const days = answer.days || [];
    if (!days.includes(today())) days.unshift(today());
    const chosen = currentDay || days[0];
    select.replaceChildren();
    for (const day of days) {
      const option = document.createElement('option');
      option.value = day;
      option.textContent = day === today() ? day + '（今天）' : day;
      select.append(option);
    }
    select.value = chosen;
    currentDay = chosen;
  }

  // ---- A day's alarms ----

  // Fetches the day's alarms again; a call while one is under way makes one more after it.
  function refresh() {
    if (refreshing) {
      refreshAgain = true;
      return refreshing;
    }
    refreshing = (async () => {
      try {
        do {
          refreshAgain = false;
          const day = currentDay;
          const everyRow = everyRowShown();
          const answer = await Movarix.getJson(
              (everyRow ? '/api/alarms?day=' : '/api/episodes?day=') + encodeURIComponent(day));
          if (day !== currentDay || everyRow !== everyRowShown()) {
            refreshAgain = true;
            continue;
          }
          dayAnswer = answer;
          showDay(answer);
          if (everyRow) {
            showRows(answer);
          } else {
            showEpisodes(answer);
          }
        } while (refreshAgain);
      } finally {
        refreshing = null;
      }
    })();
    return refreshing;
  }

  function everyRowShown() {
    return $('every-row').checked;
  }

  // What both views show: the day's records, its bars and the player's first span.
  function showDay(answer) {
    $('day-summary').textContent =
        answer.last >= answer.first ? '记录 ' + answer.first + ' 至 ' + answer.last : '这一天没有录像';
    drawChart(answer.minutes || []);
    if (!$('span-from').value && answer.last >= answer.first) {
      $('span-from').value = answer.first;
      $('span-to').value = answer.last;
    }
  }

  function showRows(answer) {
    const total = answer.total || 0;
    const listed = (answer.alarms || []).length;
    $('alarm-count').textContent =
        total > listed ? '共 ' + total + ' 次，显示最近 ' + listed + ' 次' : '共 ' + total + ' 次';
    $('list-empty').hidden = listed > 0;
    showList(answer.alarms || []);
  }

  // ---- Episodes ----

  // The first answer's episodes take the place of the newest ones shown; older ones fetched
  // before stay behind them (the newest episode may have grown meanwhile, no other changes),
  // unless the day's first record moved (the oldest rows deleted), which renumbers them all.
  function showEpisodes(answer) {
    const page = answer.episodes || [];
    const more = typeof answer.next === 'number';
    const oldest = page.length ? page[page.length - 1].record : Infinity;
    const older = more && answer.first === episodes.first ?
        episodes.items.filter((e) => e.record < oldest) : [];
    episodes.items = page.concat(older);
    episodes.next = older.length ? episodes.next : (more ? answer.next : null);
    // Renumbered cards would show the pictures of the rows their numbers named before.
    if (answer.first !== episodes.first) $('episode-list').replaceChildren();
    episodes.first = answer.first;
    const count = answer.episodesTotal || 0;
    $('alarm-count').textContent = '共 ' + count + ' 段，报警 ' + (answer.total || 0) + ' 次';
    $('list-empty').hidden = count > 0;
    showEpisodeList();
  }

  // Fetches the episodes older than those shown; one fetch at a time.
  function loadOlderEpisodes() {
    if (episodes.next === null) return Promise.resolve(false);
    if (episodes.loading) return episodes.loading;
    const day = currentDay;
    const before = episodes.next;
    episodes.loading = Movarix.getJson('/api/episodes?day=' + encodeURIComponent(day) +
                                       '&before=' + before).then((answer) => {
      if (day !== currentDay || everyRowShown() || episodes.next !== before) return false;
      const known = new Set(episodes.items.map((e) => e.record));
      episodes.items.push(...(answer.episodes || []).filter((e) => !known.has(e.record)));
      episodes.next = typeof answer.next === 'number' ? answer.next : null;
      showEpisodeList();
      return true;
    }, () => false).finally(() => {
      episodes.loading = null;
      window.requestAnimationFrame(loadOlderIfNear);
    });
    return episodes.loading;
  }

  // The end of the list within a screen of the view (the watcher below tells only when that
  // changes, and a short answer leaves it in view).
  function loadOlderIfNear() {
    const more = $('episode-more');
    if (more.hidden || everyRowShown()) return;
    if (more.getBoundingClientRect().top < window.innerHeight + kLoadAheadPx) loadOlderEpisodes();
  }

  // The list keeps its cards (and their loaded thumbnails), brings their numbers up to date and
  // adds the new ones.
  function showEpisodeList() {
    const list = $('episode-list');
    const kept = new Map();
    for (const item of list.children) kept.set(item.dataset.record, item);
    const items = episodes.items.map((e) => {
      const item = kept.get(String(e.record)) || makeEpisodeItem(e);
      fillEpisodeItem(item, e);
      return item;
    });
    list.replaceChildren(...items);
    $('episode-more').hidden = episodes.next === null;
  }

  function lengthText(seconds) {
    if (seconds < 1) return '不到 1 秒';
    if (seconds < 60) return seconds + ' 秒';
    if (seconds < 3600) return Math.floor(seconds / 60) + ' 分 ' + (seconds % 60) + ' 秒';
    return Math.floor(seconds / 3600) + ' 小时 ' + Math.floor((seconds % 3600) / 60) + ' 分';
  }

  // A thumbnail that loads as it scrolls into view.
  function makeThumb(record, alt) {
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.width = kThumbWidth;
    img.height = kThumbHeight;
    img.alt = alt;
    img.src = '/api/thumb/' + record;
    return img;
  }

  function makeEpisodeItem(episode) {
    const item = document.createElement('li');
    item.dataset.record = String(episode.record);
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'episode';
    const img = makeThumb(episode.record, '报警片段 ' + Movarix.timeText(episode.start));
    const text = document.createElement('span');
    text.className = 'episode-text';
    for (const name of ['time', 'length', 'count', 'label', 'records']) {
      const part = document.createElement('span');
      part.className = name;
      text.append(part);
    }
    button.append(img, text);
    button.addEventListener('click', () => playEpisode(item.episode));
    item.append(button);
    return item;
  }

  function fillEpisodeItem(item, episode) {
    item.episode = episode;
    item.dataset.last = String(episode.last);
    item.dataset.start = episode.start.slice(11, 16);
    item.dataset.end = episode.end.slice(11, 16);
    const part = (name) => item.querySelector('.' + name);
    part('time').textContent = episode.start.slice(11);
    part('length').textContent = '时长 ' + lengthText(episode.seconds);
    part('count').textContent = '报警 ' + episode.alarms + ' 次';
    part('label').textContent = episode.label || '';
    part('label').hidden = !episode.label;
    part('records').textContent = '#' + episode.record + '–#' + episode.last;
  }

  // Plays the episode at once: from a few rows before its first alarm to its last.
  function playEpisode(episode) {
    const from = Math.max(1, episode.record - kRowsBeforeEpisode);
    $('span-from').value = from;
    $('span-to').value = episode.last;
    for (const item of document.querySelectorAll('#episode-list li.playing')) {
      item.classList.remove('playing');
    }
    const item = document.querySelector('#episode-list li[data-record="' + episode.record + '"]');
    if (item) item.classList.add('playing');
    const box = document.querySelector('.player-box').getBoundingClientRect();
    if (box.bottom < 0 || box.top > window.innerHeight - 80) {
      document.querySelector('.player-box').scrollIntoView({behavior: 'smooth', block: 'start'});
    }
    startSpan(from, episode.last);
  }

  // The list in the view the switch asks for: the episodes, or every alarm's picture.
  function switchView() {
    const everyRow = everyRowShown();
    $('list-title').textContent = everyRow ? '报警图片' : '报警片段';
    $('episode-list').hidden = everyRow;
    $('episode-more').hidden = everyRow || episodes.next === null;
    $('alarm-list').hidden = !everyRow;
    refresh();
  }

  // The list keeps the items it has (and their loaded thumbnails) and adds the new ones.
  function showList(alarms) {
    const list = $('alarm-list');
    const kept = new Map();
    for (const item of list.children) kept.set(item.dataset.record, item);
    const items = alarms.map((a) => kept.get(String(a.record)) || makeItem(a));
    list.replaceChildren(...items);
  }

  function makeItem(alarm) {
    const item = document.createElement('li');
    item.dataset.record = String(alarm.record);
    item.dataset.minute = alarm.time.slice(11, 16);
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'thumb';
    const img = makeThumb(alarm.record, '报警图片 ' + Movarix.timeText(alarm.time));
    const time = document.createElement('span');
    time.className = 'time';
    time.textContent = alarm.time.slice(11);
    const number = document.createElement('span');
    number.className = 'record-number';
    number.textContent = '#' + alarm.record;
    button.append(img, time, number);
    button.addEventListener('click', () => openViewer(alarm));
    item.append(button);
    return item;
  }

  // ---- The bar chart: one bar a minute over the hours that have alarms ----

  let chartRange = {first: 0, minutes: 1440, barWidth: 1};

  function drawChart(minutes) {
    const canvas = $('chart');
    const counts = new Map();
    let lowest = 1440;
    let highest = -1;
    let most = 0;
    for (const m of minutes) {
      const [h, mm] = m.minute.split(':').map((x) => parseInt(x, 10));
      const index = h * 60 + mm;
      if (!(index >= 0 && index < 1440)) continue;
      counts.set(index, m.count);
      lowest = Math.min(lowest, index);
      highest = Math.max(highest, index);
      most = Math.max(most, m.count);
    }
    // Whole hours around the alarms; the whole day when there are none.
    const first = highest < 0 ? 0 : Math.floor(lowest / 60) * 60;
    const last = highest < 0 ? 1440 : Math.min(1440, (Math.floor(highest / 60) + 1) * 60);
    const span = last - first;
    const box = canvas.parentElement;
    const padding = parseFloat(getComputedStyle(box).paddingLeft) +
        parseFloat(getComputedStyle(box).paddingRight);
    const available = Math.max(box.clientWidth - padding, 200);
    const barWidth = Math.max(available / span, 3);
    const width = Math.ceil(barWidth * span);
    const height = 120;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    chartRange = {first, minutes: span, barWidth};
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const plotTop = 16;
    const plotBottom = height - 20;
    const scale = Math.max(most, 1);
    g.fillStyle = '#eef3f8';
    g.fillRect(0, plotTop, width, plotBottom - plotTop);
    g.fillStyle = '#c83c2a';
    for (const [index, count] of counts) {
      const x = (index - first) * barWidth;
      const h = Math.max(2, (count / scale) * (plotBottom - plotTop));
      g.fillRect(x, plotBottom - h, Math.max(barWidth - (barWidth >= 4 ? 1 : 0), 1), h);
    }
    g.fillStyle = '#404040';
    g.font = '11px sans-serif';
    g.textBaseline = 'top';
    const hourStep = barWidth * 60 >= 40 ? 1 : barWidth * 60 >= 20 ? 2 : 3;
    for (let m = first; m <= last; m += 60) {
      const hour = m / 60;
      const x = (m - first) * barWidth;
      g.fillRect(x, plotBottom, 1, 4);
      if (hour % hourStep === 0) {
        const label = String(hour).padStart(2, '0') + ':00';
        const w = g.measureText(label).width;
        g.fillText(label, Math.min(Math.max(x - w / 2, 0), width - w), plotBottom + 5);
      }
    }
    g.fillText('最多 ' + most + ' 次/分钟', 4, 0);
    canvas.dataset.bars = String(counts.size);
  }

  // A click on a bar shows that minute's episodes (fetching older ones until one starts then or
  // before), or its first picture in the every-row view.
  async function chartClicked(e) {
    const rect = $('chart').getBoundingClientRect();
    const index = chartRange.first + Math.floor((e.clientX - rect.left) / chartRange.barWidth);
    const minute = String(Math.floor(index / 60)).padStart(2, '0') + ':' +
        String(index % 60).padStart(2, '0');
    let item = null;
    if (everyRowShown()) {
      item = document.querySelector('#alarm-list li[data-minute="' + minute + '"]');
    } else {
      const startsBy = () => episodes.items.find((ep) => ep.start.slice(11, 16) <= minute);
      while (!startsBy() && episodes.next !== null) {
        if (!(await loadOlderEpisodes())) break;
      }
      const episode = startsBy();
      if (episode) {
        item = document.querySelector('#episode-list li[data-record="' + episode.record + '"]');
      }
    }
    if (item) {
      item.scrollIntoView({behavior: 'smooth', block: 'center'});
      item.classList.remove('flash');
      void item.offsetWidth;
      item.classList.add('flash');
    }
  }

  // ---- The full-size picture ----

  let viewed = null;

  function openViewer(alarm) {
    viewed = alarm;
    const picture = '/api/picture/' + alarm.record;
    $('viewer-picture').src = picture;
    $('viewer-open').href = picture;
    $('viewer-title').textContent = Movarix.timeText(alarm.time) + '　第 ' + alarm.record + ' 条';
    $('viewer').showModal();
  }

  function closeViewer() {
    $('viewer').close();
    $('viewer-picture').removeAttribute('src');
  }

  // ---- The player ----

  const player = {
    rows: [],       // the rows fetched, with "at" counted from the span's first row
    index: 0,       // the next row to show
    playing: false,
    speed: 1,
    baseTime: 0,    // performance.now() when the row at baseAt was due
    baseAt: 0,
    timer: 0,
    next: null,     // the record the next answer starts at; null when all are fetched
    to: 0,
    total: 0,
    fetching: null,
    generation: 0,  // a new span makes the answers of an older one void
    preloaded: new Map(),
    periodMs: 200,
  };

  async function fetchSpan(from, to) {
    const answer = await Movarix.getJson('/api/span?from=' + from + '&to=' + to);
    return answer;
  }

  function appendRows(answer) {
    const last = player.rows[player.rows.length - 1];
    const offset = last ? last.at + player.periodMs : 0;
    player.periodMs = answer.periodMs || player.periodMs;
    for (const row of answer.rows || []) {
      player.rows.push({...row, at: row.at + offset});
    }
    player.next = typeof answer.next === 'number' ? answer.next : null;
  }

  // The rows the player goes through: every row, or the pictures alone one tick each, as the
  // program's player does with "只播放发生变化录像".
  function playedRows() {
    if (!$('changes-only').checked) return player.rows;
    if (!player.changesOnly || player.changesOnly.source !== player.rows.length) {
      const pictures = player.rows.filter((r) => r.picture)
          .map((r, k) => ({...r, at: k * player.periodMs}));
      player.changesOnly = {source: player.rows.length, rows: pictures};
    }
    return player.changesOnly.rows;
  }

  async function startSpan(from, to) {
    stopTimer();
    player.generation += 1;
    const generation = player.generation;
    player.rows = [];
    player.changesOnly = null;
    player.index = 0;
    player.to = to;
    player.total = Math.max(to - from + 1, 1);
    player.preloaded.clear();
    $('player-title').textContent = '正在读取录像…';
    try {
      const answer = await fetchSpan(from, to);
      if (generation !== player.generation) return;
      appendRows(answer);
      player.total = typeof answer.next === 'number' ? to - answer.from + 1 : player.rows.length;
    } catch (e) {
      $('player-title').textContent = '无法播放：' + e.message;
      return;
    }
    $('player-empty').hidden = true;
    play();
  }

  function fetchMore() {
    if (player.next === null || player.fetching) return;
    const generation = player.generation;
    player.fetching = fetchSpan(player.next, player.to).then((answer) => {
      if (generation === player.generation) appendRows(answer);
    }, () => {}).finally(() => {
      player.fetching = null;
    });
  }

  function play() {
    const rows = playedRows();
    if (player.index >= rows.length && player.next === null) player.index = 0;
    player.playing = true;
    $('pause').disabled = false;
    $('pause').textContent = '暂停';
    const row = rows[player.index];
    player.baseAt = row ? row.at : 0;
    player.baseTime = performance.now();
    document.body.dataset.playing = 'true';
    tick();
  }

  function pause() {
    player.playing = false;
    stopTimer();
    $('pause').textContent = '继续';
    document.body.dataset.playing = 'false';
  }

  function stopTimer() {
    if (player.timer) window.clearTimeout(player.timer);
    player.timer = 0;
  }

  // Shows every row that is due and waits for the next one.
  function tick() {
    player.timer = 0;
    if (!player.playing) return;
    const rows = playedRows();
    const now = performance.now();
    let shown = null;
    while (player.index < rows.length &&
           player.baseTime + (rows[player.index].at - player.baseAt) / player.speed <= now) {
      shown = rows[player.index];
      player.index += 1;
    }
    if (shown) show(shown);
    if (rows.length - player.index < kFetchAhead) fetchMore();
    if (player.index >= rows.length) {
      if (player.next === null && !player.fetching) {
        pause();
        $('pause').disabled = true;
        $('pause').textContent = '暂停';
        $('player-title').textContent += '　播放完毕';
        return;
      }
      player.timer = window.setTimeout(tick, 50);  // the next answer is on its way
      return;
    }
    preload(rows);
    const due = player.baseTime + (rows[player.index].at - player.baseAt) / player.speed;
    player.timer = window.setTimeout(tick, Math.max(0, due - performance.now()));
  }

  // The pictures of the next rows are fetched ahead, each into an image of its own that is
  // then put in place: pictures are never cached, so assigning the address again would fetch
  // it again.
  function preload(rows) {
    let wanted = 0;
    const keep = new Set();
    for (let i = player.index; i < rows.length && wanted < kPreload; i += 1) {
      if (!rows[i].picture) continue;
      wanted += 1;
      keep.add(rows[i].record);
      if (!player.preloaded.has(rows[i].record)) {
        const img = new Image();
        img.alt = '录像画面';
        img.src = '/api/picture/' + rows[i].record;
        player.preloaded.set(rows[i].record, img);
      }
    }
    for (const record of player.preloaded.keys()) {
      if (!keep.has(record)) player.preloaded.delete(record);
    }
  }

  function show(row) {
    const frame = document.querySelector('.player-frame');
    if (row.picture) {
      let img = player.preloaded.get(row.record);
      player.preloaded.delete(row.record);
      if (!img) {
        img = new Image();
        img.alt = '录像画面';
        img.src = '/api/picture/' + row.record;
      }
      img.id = 'player';
      const old = $('player');
      if (old !== img) old.replaceWith(img);
      frame.dataset.record = String(row.record);
      player.picture = row;
    }
    frame.dataset.row = String(row.record);
    const elapsed = typeof row.elapsed === 'number' ? '　时长 ' + row.elapsed + ' 秒' : '';
    $('player-title').textContent =
        (row.time ? Movarix.timeText(row.time) : '日期不明') + '　第 ' + row.record + ' 条' + elapsed;
    const progress = $('player-progress');
    progress.max = player.total;
    progress.value = Math.min(row.record - (player.rows[0] ? player.rows[0].record : 0) + 1,
                              player.total);
  }

  function setSpeed(speed) {
    const rows = playedRows();
    // The row due now keeps its place; the ones after it come at the new pace.
    if (player.playing && player.index < rows.length) {
      const now = performance.now();
      player.baseAt = player.baseAt + (now - player.baseTime) * player.speed;
      player.baseTime = now;
    }
    player.speed = speed;
    for (const b of document.querySelectorAll('.speed')) {
      b.classList.toggle('current', Number(b.dataset.speed) === speed);
    }
    if (player.playing) {
      stopTimer();
      tick();
    }
  }

  function submitSpan(e) {
    e.preventDefault();
    const from = parseInt($('span-from').value, 10);
    const to = parseInt($('span-to').value, 10);
    if (!(from >= 1) || !(to >= from)) {
      $('player-title').textContent = '请填写记录范围：起点不小于 1，终点不小于起点';
      return;
    }
    startSpan(from, to);
  }

  function playAround(alarm) {
    const from = Math.max(1, alarm.record - kRowsAround);
    const to = alarm.record + kRowsAround;
    $('span-from').value = from;
    $('span-to').value = to;
    closeViewer();
    $('span-form').scrollIntoView({behavior: 'smooth', block: 'nearest'});
    startSpan(from, to);
  }

  // ---- Start ----

  function alarmHeard(alarm) {
    const day = (alarm.time || '').slice(0, 10);
    if (day && day !== currentDay) {
      if (currentDay === today() && day > currentDay) {
        currentDay = day;  // midnight passed while watching today
        loadDays().then(refresh);
      }
      return;
    }
    // The alarm's row may be a moment behind its event: look again until it is listed.
    const before = dayAnswer ? dayAnswer.total : 0;
    let tries = 0;
    const look = () => refresh().then(() => {
      tries += 1;
      if (dayAnswer && dayAnswer.total <= before && tries < 8) window.setTimeout(look, 150);
    });
    look();
  }

  async function start() {
    $('day').addEventListener('change', () => {
      currentDay = $('day').value;
      $('span-from').value = '';
      $('span-to').value = '';
      $('alarm-list').replaceChildren();
      $('episode-list').replaceChildren();
      episodes.items = [];
      episodes.next = null;
      refresh();
    });
    $('every-row').addEventListener('change', switchView);
    // Older episodes are fetched when the end of the list comes near.
    new IntersectionObserver((seen) => {
      if (seen.some((entry) => entry.isIntersecting)) loadOlderEpisodes();
    }, {rootMargin: kLoadAheadPx + 'px'}).observe($('episode-more'));
    $('chart').addEventListener('click', chartClicked);
    // The picture playing opens full size too (the player pauses meanwhile).
    document.querySelector('.player-frame').addEventListener('click', () => {
      if (!player.picture) return;
      if (player.playing) pause();
      openViewer({record: player.picture.record, time: player.picture.time || ''});
    });
    $('viewer-close').addEventListener('click', closeViewer);
    $('viewer-play').addEventListener('click', () => viewed && playAround(viewed));
    $('viewer').addEventListener('close', () => $('viewer-picture').removeAttribute('src'));
    $('span-form').addEventListener('submit', submitSpan);
    $('pause').addEventListener('click', () => (player.playing ? pause() : play()));
    for (const b of document.querySelectorAll('.speed')) {
      b.addEventListener('click', () => setSpeed(Number(b.dataset.speed)));
    }
    $('changes-only').addEventListener('change', () => {
      const rows = playedRows();
      // Carry on from the same record in the other way of playing.
      const shown = Number(document.querySelector('.player-frame').dataset.row || 0);
      player.index = Math.max(0, rows.findIndex((r) => r.record > shown));
      if (player.playing) play();
    });
    window.addEventListener('resize', () => dayAnswer && drawChart(dayAnswer.minutes || []));
    try {
      await loadDays();
      await refresh();
    } catch (e) {
      $('day-summary').textContent = e.message;
    }
    // Each alarm is heard at once; the status, sent when it changes, carries the latest alarm's
    // time too, for alarms that come in a run faster than their events.
    let lastAlarm = null;
    Movarix.listen({
      alarm: alarmHeard,
      recording: () => refresh(),
      status: (s) => {
        if (s.lastAlarm && lastAlarm !== null && s.lastAlarm !== lastAlarm) {
          alarmHeard({time: s.lastAlarm});
        }
        lastAlarm = s.lastAlarm || '';
      },
    });
  }

  return {start};
})();
