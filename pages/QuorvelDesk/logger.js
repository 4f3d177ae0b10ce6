// Logger screens: search for loggers (on this computer, or in Bluetooth
// range, listed as they are heard), download the chosen one with progress
// and cancel, show where the file went and hand it to the graph.
//
// Everything the page does is also told to loggerPage.onEvent(event) when a
// listener is set ({kind: "found" | "heard" | "stopped" | "progress" |
// "saved" | "failed" | "cancelled" | "plot" | "ask", ...}), so an embedding
// page can follow the work.
//
// While the program runs, the page keeps its list, folder, file name and
// last saved file in the session's storage, so that the start page and back
// find them again; the outcome of the last action is kept for the start page.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  var ui = {
    back: $('back'), search: $('search'), searchStatus: $('search-status'),
    found: document.querySelector('#found tbody'), folder: $('folder'), browse: $('browse'),
    searchBle: $('search-ble'), stopBle: $('stop-ble'), bleSeconds: $('ble-seconds'), password: $('password'),
    fileName: $('file-name'), preview: $('file-preview'), overwrite: $('overwrite'), start: $('start'),
    cancel: $('cancel'), bar: $('bar'), fill: $('bar-fill'), percent: $('percent'), savedPath: $('saved-path'),
    plot: $('plot'), message: $('message'), messageText: $('message-text'), messageDetail: $('message-detail'),
    ask: $('ask'), askText: $('ask-text'), askKeep: $('ask-keep'), askConfirm: $('ask-confirm')
  };

  // Where the page keeps what survives a trip to the start page and back
  // (the session's storage lasts while the program runs). The password field
  // is never kept.
  var KEEP_KEY = 'quorvel.loggerPage';
  var LAST_ACTION_KEY = 'quorvel.lastAction';

  var state = {
    loggers: [], chosen: -1, cancelDownload: null, stopBle: null, savedPath: '', busy: false, searching: false,
    downloading: false, searched: false, asking: '', closeConfirmed: false,
    message: { text: '', detail: '', kind: '' }
  };
  var page = window.loggerPage = {
    onEvent: null,
    state: function () {
      var m = state.message;
      return { loggers: state.loggers, chosen: state.chosen, savedPath: state.savedPath, busy: state.busy,
               searching: state.searching, searched: state.searched, downloading: state.downloading,
               asking: state.asking, folder: ui.folder.value, fileName: ui.fileName.value,
               overwrite: ui.overwrite.checked, preview: ui.preview.textContent,
               message: m.text + (m.detail ? '\n' + m.detail : ''), sentence: m.text, detail: m.detail };
    }
  };

  function tell(event) {
    if (typeof page.onEvent === 'function') {
      try { page.onEvent(event); } catch (e) { /* a listener's fault is not the page's */ }
    }
  }

  function bridge() { return typeof window.app === 'object' && window.app !== null; }
  function has(path) {
    var o = window;
    var parts = path.split('.');
    for (var i = 0; i < parts.length; i++) {
      if (o === null || (typeof o !== 'object' && typeof o !== 'function') || !(parts[i] in o)) return false;
      o = o[parts[i]];
    }
    return typeof o === 'function';
  }

  // ---- keeping the page's work while the program runs ----

  function storage() {
    try { return window.sessionStorage || null; } catch (e) { return null; }
  }

  function readKept(key) {
    var s = storage();
    if (!s) return null;
    try {
      var value = JSON.parse(s.getItem(key));
      return value && typeof value === 'object' ? value : null;
    } catch (e) {
      return null;
    }
  }

  function writeKept(key, value) {
    var s = storage();
    if (!s) return;
    try { s.setItem(key, JSON.stringify(value)); } catch (e) { /* full or refused: nothing is kept */ }
  }

  function keep() {
    var chosen = state.loggers[state.chosen];
    writeKept(KEEP_KEY, {
      loggers: state.loggers, searched: state.searched, chosenSerial: chosen ? chosen.serial : null,
      folder: ui.folder.value, fileName: ui.fileName.value, overwrite: ui.overwrite.checked,
      savedPath: state.savedPath, message: state.message
    });
  }

  // The outcome of an action the user started (search, download, graph), for the start page.
  function noteLastAction() {
    var m = state.message;
    if (m.text) writeKept(LAST_ACTION_KEY, { text: m.text, detail: m.detail, kind: m.kind, at: Date.now() });
  }

  // ---- messages: the user's sentence first, the technical detail below it ----

  function show(text, kind, detail) {
    state.message = { text: text || '', detail: detail || '', kind: kind || '' };
    ui.messageText.textContent = state.message.text;
    ui.messageDetail.textContent = state.message.detail;
    ui.messageDetail.hidden = !state.message.detail;
    ui.message.className = 'message ' + state.message.kind;
    ui.message.hidden = !state.message.text;
  }

  // Where a found logger sits: on USB itself, or in the optical window of a
  // base station (whose model, name and port come with its connection).
  function connectionText(logger) {
    if (!logger.optical) return 'USB';
    var via = logger.comInfo || {};
    // The collector family is read through a cable or a collector on a serial port.
    var port = via.port ? ' (port ' + via.port + ')' : '';
    if (via.model === 'KL-76U8') return 'Optical cable' + port;
    if (via.model === 'KL-73DCi') return 'Collector' + port;
    var text = 'Optical window of ' + (via.model || 'a base station');
    if (via.name) text += ' \u201c' + via.name + '\u201d';
    if (via.port) text += ' (port ' + via.port + ')';
    return text;
  }
  page.connectionText = connectionText;

  function codes(err) {
    var parts = [];
    if (err && err.code1 !== undefined) parts.push('code ' + err.code1);
    if (err && err.code2 !== undefined) parts.push('device code ' + err.code2);
    return parts.join(', ');
  }

  function detailOf(err, text) {
    var parts = [];
    if (err.api) parts.push(String(err.api));
    if (err.type || err.errTag) parts.push(String(err.type || err.errTag));
    var c = codes(err);
    if (c) parts.push(c);
    if (err.file) parts.push(err.file + (err.line !== undefined ? ':' + err.line : ''));
    if (text) parts.push(String(text));
    return parts.join(' \u00b7 ');
  }

  // The program's own texts that the page recognises to say more precisely what went wrong.
  var FOLDER_NOT_MADE = '\u30d5\u30a9\u30eb\u30c0\u3092\u4f5c\u6210\u3067\u304d\u307e\u305b\u3093\u3067\u3057\u305f';
  var UNKNOWN_MACRO = '\u672a\u5b9a\u7fa9\u306e\u30de\u30af\u30ed';

  // What keeps Bluetooth from working, by the program's Bluetooth code (the
  // code of a failed Bluetooth search, the second code of a failed open).
  var BLUETOOTH_TEXTS = {
    5101: 'The logger could not be reached over Bluetooth. Bring it closer, search again and retry.',
    5120: 'Bluetooth is not available: the computer\'s Bluetooth service (BlueZ) is not running. Start it ' +
      '(for example "systemctl start bluetooth") and try again.',
    5121: 'Bluetooth is not available: this computer has no Bluetooth adapter (or not the one usb-ids.ini ' +
      'names).',
    5122: 'Bluetooth is switched off. Switch the computer\'s Bluetooth on and try again.',
    5123: 'Bluetooth is busy with another connection to the logger. Wait a moment and try again.',
    5124: 'The Bluetooth link to the logger could not be authenticated (pairing failed). Try again; if it ' +
      'keeps failing, remove the logger from the computer\'s Bluetooth devices.',
    5125: 'The logger did not answer the Bluetooth connection in time. Bring it closer and try again.',
    5126: 'This user may not use Bluetooth on this computer: the system refused the program.',
    5127: 'The Bluetooth link to the logger could not be set up. Search again and retry.'
  };

  // A failure answer of the search or download as {text, detail}: a sentence
  // for the user, and the function, error type, codes and the program's own
  // message for whoever looks further.
  function explain(err) {
    // The program answers a bare null when a request broke in an unforeseen way.
    if (err === null || err === undefined) {
      return { text: 'An internal error stopped the request. Please report it.', detail: 'no details' };
    }
    if (typeof err !== 'object') return { text: 'The request failed.', detail: String(err) };
    if (err['class'] === 'cancel') {
      return { text: 'The download was cancelled. No file was saved.', detail: err.api ? String(err.api) : '' };
    }
    var text = err.message || err.msg || '';
    var inner = null;
    if (typeof text === 'string' && text.charAt(0) === '{') {
      try { inner = JSON.parse(text); } catch (e) { inner = null; }
    }
    if (inner && inner.msg) text = inner.msg;
    var detail = detailOf(err, text);
    var say = function (sentence) { return { text: sentence, detail: detail }; };
    if (inner && inner.path && inner.msg) {
      return say('A file of that name exists already: ' + inner.path +
        '. Choose another file name, or tick "Replace a file of the same name".');
    }
    if (typeof text === 'string' && text.indexOf(FOLDER_NOT_MADE) === 0) {
      return say('The folder for the file could not be created. Check the folder name and that you may ' +
        'write there.');
    }
    if (typeof text === 'string' && text.indexOf(UNKNOWN_MACRO) === 0) {
      var macro = /%[^%]*%/.exec(text);
      return say('The file name uses ' + (macro ? macro[0] : 'a macro') + ', which the program does not know. ' +
        'Use the macros listed under the file name.');
    }
    // Answers of the base-station commands carry their code inside the message.
    if (inner && inner.code === 10000) {
      return say('The base station refused a command (code 10000' +
        (inner.status !== undefined ? ', status ' + inner.status : '') + '). Try again.');
    }
    if (inner && inner.code === 10001 && typeof inner.port === 'number') {
      return say('Another logger (' + inner.findSerial + ') answers on this USB port than the one chosen (' +
        inner.targetSerial + '), so nothing was downloaded. Search again and choose the logger from the new ' +
        'list.');
    }
    if (inner && inner.code === 10001) {
      return say('Another logger (' + inner.findSerial + ') lies in the optical window than the one asked for (' +
        inner.targetSerial + ') (code 10001).');
    }
    switch (err.type || err.errTag) {
      case 'COM_EMPTY_RECDATA':
        return say('The logger holds no recorded data, so there is nothing to download.');
      case 'COM_USB':
        return say('Communication with the logger over USB failed. Check the cable and that no other program ' +
          'uses the logger, then try again.');
      case 'COM_OPTICAL':
        return say('Communication through the optical window failed. Check that the logger sits in the ' +
          'window, then try again.');
      case 'COM_BLE':
        if (BLUETOOTH_TEXTS[err.code1]) return say(BLUETOOTH_TEXTS[err.code1]);
        return say('Bluetooth communication with the logger failed. Bring the logger closer and try again.');
      case 'COM_CANCEL':
        return say('The download was cancelled. No file was saved.');
      case 'COM_AUTH':
        return say('The logger refused the password. Enter the logger\'s password in the download section and ' +
          'try again.');
      case 'COM_OPEN':
        return say(BLUETOOTH_TEXTS[err.code2] || BLUETOOTH_TEXTS[5101]);
      case 'COM_ERROR':
      case 'COM_TIMEOUT':
        return say('Communication with the logger broke off. The logger may have gone out of range; search ' +
          'again and retry.');
      case 'AUTH_BLE':
      case 'AUTH_LAN':
        return say('The logger refused the password. Check the password stored for this logger.');
      case 'API_ARGUMENTS':
        return say('The program refused the request.');
      case 'API_EXECUTE':
        if (err.code1 === 9999) return say('No readings are left in the requested range.');
        if (err.code1 === 15202) return say('The logger reports no recording interval.');
        if (err.code1 >= 15200 && err.code1 <= 15203) return say('The logger refused the download.');
        return say('The download could not be done.');
      case 'COM_CLOSED':
        return say('Communication with the base station or logger failed. Check the cable and that no other ' +
          'program uses it, then try again.');
      default:
        break;
    }
    if (err.code1 === 999) return say('An internal error stopped the request. Please report it.');
    return say('The request failed.');
  }

  function explainSave(save) {
    if (save.isSuccess) return { text: '', detail: '' };
    var detail = 'code ' + save.code1 + ', ' + save.code2;
    if (save.code1 === 905) return { text: 'The logger holds no readings, so no file was written.', detail: detail };
    return { text: 'The file could not be written: ' + save.path +
             '. Check that the folder exists, is writable and has free space.', detail: detail };
  }

  // One line each, sentence and detail together.
  function oneLine(e) { return e.text + (e.detail ? ' (' + e.detail + ')' : ''); }

  page.explain = explain;
  page.explainSave = explainSave;
  page.describe = function (err) { return oneLine(explain(err)); };
  page.describeSave = function (save) { return save.isSuccess ? '' : oneLine(explainSave(save)); };

  // ---- progress: one value for the bar's width and the percentage ----

  function setBar(value) {
    var v = Math.round(Math.max(0, Math.min(100, Number(value) || 0)) * 10) / 10;
    ui.fill.style.width = v + '%';
    ui.percent.textContent = v.toFixed(1) + ' %';
    ui.bar.setAttribute('aria-valuenow', String(v));
  }

  function setBusy(busy) {
    state.busy = busy;
    ui.search.disabled = busy;
    ui.searchBle.disabled = busy || !has('app.com.searchBLE');
    ui.stopBle.disabled = !state.stopBle;
    ui.start.disabled = busy || state.chosen < 0;
    ui.cancel.disabled = !busy || !state.cancelDownload;
    ui.browse.disabled = busy;
  }

  // ---- the file name: macros and the preview of the next file ----

  // The extension each model's download gives its file; a family that adds
  // models adds them here. Every Bluetooth download saves klz. Unknown models
  // show the name without it.
  var fileTypes = page.fileTypes = {
    'KL-39U': 'thp',
    'KL-34Ui': 'klx', 'KL-38Ui': 'klx', 'KL-33Ui': 'klx',
    'WKL-732': 'klz', 'WKL-730': 'klz', 'KL-32Ui': 'iur', 'KL-30Ui': 'thc'
  };

  var MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
                'October', 'November', 'December'];

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  // A logger's name as a macro gives it: no separators, control characters or "..".
  function safeName(name) {
    var clean = String(name || '').replace(/^[ \t]+|[ \t]+$/g, '').replace(/[\/\\]/g, '_')
      .replace(/[\u0000-\u001f\u007f-\u009f]/g, '').replace(/\.\./g, '_');
    return clean === '.' ? '_' : clean;
  }

  function macroValues(logger, now) {
    var name = logger.comInfo && typeof logger.comInfo.name === 'string' ? logger.comInfo.name : logger.name;
    return {
      LoggerName: safeName(name), Serial: String(logger.serial || '').toUpperCase(),
      yyyy: String(now.getFullYear()), MM: pad2(now.getMonth() + 1), MMM: MONTHS[now.getMonth()].slice(0, 3),
      MMMM: MONTHS[now.getMonth()], dd: pad2(now.getDate()), HH: pad2(now.getHours()),
      mm: pad2(now.getMinutes()), ss: pad2(now.getSeconds())
    };
  }

  // Fills the macros of a pattern the way the program does: "%name%" is a
  // macro, a "%" at the end or before another "%" stays as it is, and an
  // unclosed macro drops the rest of the pattern.
  function expand(pattern, values) {
    var out = '';
    var name = '';
    var inside = false;
    var unknown = [];
    for (var i = 0; i < pattern.length; i++) {
      var c = pattern.charAt(i);
      if (c !== '%') {
        if (inside) name += c; else out += c;
      } else if (inside) {
        if (Object.prototype.hasOwnProperty.call(values, name)) out += values[name];
        else unknown.push('%' + name + '%');
        inside = false;
      } else if (i + 1 === pattern.length || pattern.charAt(i + 1) === '%') {
        out += c;
      } else {
        inside = true;
        name = '';
      }
    }
    return { text: out, unknown: unknown, unclosed: inside };
  }

  // The next file's path for a logger, or {error} when the folder or name
  // would not do.
  function nextFile(logger, now) {
    var folder = ui.folder.value.replace(/\/+$/, '');
    var name = ui.fileName.value.trim();
    if (!folder || folder.charAt(0) !== '/') return { error: 'Choose the folder to save in (a full path).' };
    if (!name || name.indexOf('/') >= 0) return { error: 'Enter a file name without folders.' };
    if (!logger) return { folder: folder, pattern: name };
    var type = fileTypes[logger.model] || (isBluetooth(logger) ? 'klz' : '');
    var marker = '\u0001';
    var result = expand(name + '.' + (type || marker), macroValues(logger, now || new Date()));
    if (result.unknown.length) {
      return { error: 'The file name uses ' + result.unknown.join(', ') + ', which the program does not know.' };
    }
    if (result.unclosed) return { error: 'A "%" in the file name is not closed: write macros as %Name%.' };
    var file = result.text.replace(marker, '').replace(/\.$/, '');
    if (!file || file === '.' || file === '..') return { error: 'The file name comes out empty.' };
    return { folder: folder, pattern: name, path: folder + '/' + file, typeKnown: !!type };
  }

  function updatePreview() {
    var logger = state.loggers[state.chosen];
    var next = nextFile(logger);
    ui.preview.classList.toggle('warn', !!next.error);
    if (next.error) ui.preview.textContent = next.error;
    else if (!logger) ui.preview.textContent = 'Choose a logger to see the name of its file.';
    else ui.preview.textContent = next.path + (next.typeKnown ? '' : ' (and the extension of the logger\'s file type)');
  }

  page.expand = expand;
  page.nextFile = function () { return nextFile(state.loggers[state.chosen]); };

  // ---- search ----

  function cell(row, text) {
    var td = document.createElement('td');
    td.textContent = text;
    row.appendChild(td);
    return td;
  }

  function isBluetooth(logger) { return !!(logger.comInfo && logger.comInfo.com === 4); }

  // A USB device that is there but cannot be reached: why, by its port.
  var UNREACHABLE = {
    busy: 'in use by another program',
    noAccess: 'no access to the USB device: run "sudo scripts/install-udev-rules.sh" (see the README\'s ' +
      'hardware section) and plug it in again'
  };

  function unreachable(logger) { return !!(logger && logger.state && UNREACHABLE[logger.state]); }

  function connection(logger) {
    if (unreachable(logger)) {
      var port = logger.comInfo && logger.comInfo.port ? 'USB port ' + logger.comInfo.port : 'USB';
      return port + ': ' + UNREACHABLE[logger.state];
    }
    if (isBluetooth(logger)) {
      var text = 'Bluetooth';
      if (typeof logger.rssi === 'number') text += ' ' + logger.rssi + ' dBm';
      if (logger.locked) text += ', locked';
      return text;
    }
    return connectionText(logger);
  }

  function choose(index) {
    if (unreachable(state.loggers[index])) return;
    state.chosen = index;
    var rows = ui.found.querySelectorAll('tr');
    for (var i = 0; i < rows.length; i++) {
      rows[i].className = i === index ? 'chosen' : '';
      var radio = rows[i].querySelector('input');
      if (radio) radio.checked = i === index;
    }
    setBusy(state.busy);
    updatePreview();
    keep();
  }

  function fillRow(row, logger) {
    row.textContent = '';
    var radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'logger';
    cell(row, '').appendChild(radio);
    cell(row, logger.model);
    cell(row, logger.name);
    cell(row, logger.serial);
    cell(row, connection(logger)).className = isBluetooth(logger) ? 'signal' : '';
    if (unreachable(logger)) {
      radio.disabled = true;
      row.classList.add('unreachable');
    }
  }

  function addRow(logger) {
    var row = document.createElement('tr');
    var index = ui.found.children.length;
    fillRow(row, logger);
    row.addEventListener('click', function () { choose(index); });
    ui.found.appendChild(row);
  }

  // Shows the list; the logger of serial `chosenSerial` (by default the one
  // chosen now) stays chosen when it is still there, else the first is.
  function list(loggers, chosenSerial) {
    var current = state.loggers[state.chosen];
    var was = chosenSerial !== undefined ? chosenSerial : current ? current.serial : null;
    state.loggers = loggers;
    state.chosen = -1;
    ui.found.textContent = '';
    var chosen = -1;
    loggers.forEach(function (logger, i) {
      addRow(logger);
      if (chosen < 0 && !unreachable(logger)) chosen = i;
    });
    loggers.forEach(function (logger, i) {
      if (was && logger.serial === was && !unreachable(logger)) chosen = i;
    });
    choose(chosen);
  }

  // A logger heard again updates its row in place; a new one is added.
  function upsert(logger) {
    for (var i = 0; i < state.loggers.length; i++) {
      if (state.loggers[i].serial === logger.serial) {
        state.loggers[i] = logger;
        fillRow(ui.found.children[i], logger);
        ui.found.children[i].querySelector('input').checked = i === state.chosen;
        return;
      }
    }
    state.loggers.push(logger);
    addRow(logger);
    if (state.chosen < 0) choose(0);
  }

  // A Bluetooth search's record as a row of the list.
  function fromBluetooth(record) {
    return { model: record.model, name: record.name, serial: record.serial || '', comInfo: record,
             rssi: record.rssi, locked: record.isSecurityLock === true, usb: false, optical: false };
  }

  function foundText(n) {
    return n === 0 ? 'No logger found. Connect one and search again.'
      : n + (n === 1 ? ' logger found.' : ' loggers found.');
  }

  function search() {
    if (!bridge() || !has('app.com.searchLogger')) {
      show('This page needs the program: the device functions are not available.', 'error');
      return;
    }
    if (state.busy) return;
    show('');
    state.searching = true;
    setBusy(true);
    ui.searchStatus.textContent = 'Searching\u2026';
    app.com.searchLogger({ force: true }, function (answer) {
      state.searching = false;
      state.searched = true;
      setBusy(false);
      // Besides the loggers: devices that are there but cannot be reached
      // (listed with the reason), and mistakes in the hardware settings files.
      var rows = Array.isArray(answer) ? answer : [];
      var settings = rows.filter(function (r) { return r && r.state === 'settings'; });
      list(rows.filter(function (r) { return !(r && r.state === 'settings'); }));
      var reached = state.loggers.filter(function (l) { return !unreachable(l); }).length;
      var others = state.loggers.length - reached;
      ui.searchStatus.textContent = foundText(reached) + (others === 0 ? '' : ' ' + others +
        (others === 1 ? ' more device is' : ' more devices are') + ' there but cannot be reached: see the list.');
      if (settings.length) {
        show('A settings file beside the program has a mistake, so some devices are not looked for: ' +
          settings[0].message, 'warn', settings.slice(1).map(function (r) { return r.message; }).join('\n'));
      }
      keep();
      tell({ kind: 'found', loggers: state.loggers });
    }, function (err) {
      state.searching = false;
      state.searched = true;
      setBusy(false);
      ui.searchStatus.textContent = '';
      var e = explain(err);
      show('The search failed. ' + e.text, 'error', e.detail);
      noteLastAction();
      keep();
      tell({ kind: 'failed', step: 'search', error: err });
    });
  }

  // Listens for Bluetooth loggers for the chosen number of seconds; each one
  // joins the list the moment it is heard (a logger heard again updates its
  // row), and Stop ends the search early with what was heard so far.
  function searchBluetooth() {
    if (!bridge() || !has('app.com.searchBLE')) {
      show('This page needs the program: the device functions are not available.', 'error');
      return;
    }
    if (state.busy) return;
    var seconds = Math.max(1, Math.min(120, parseInt(ui.bleSeconds.value, 10) || 10));
    show('');
    list([]);
    var heard = [];
    var finish = function () {
      state.stopBle = null;
      state.searching = false;
      state.searched = true;
      setBusy(false);
    };
    var heardText = function (n) { return n + (n === 1 ? ' Bluetooth logger heard.' : ' Bluetooth loggers heard.'); };
    var onHeard = function (record) {
      if (!record || typeof record !== 'object' || record.com !== 4) return;
      var logger = fromBluetooth(record);
      var known = heard.indexOf(logger.serial) >= 0;
      if (!known) heard.push(logger.serial);
      upsert(logger);
      ui.searchStatus.textContent = 'Listening\u2026 ' + heard.length + (heard.length === 1 ? ' logger' : ' loggers') +
        ' heard so far.';
      if (!known) tell({ kind: 'heard', logger: logger });
    };
    var onDone = function (records) {
      finish();
      list((Array.isArray(records) ? records : []).map(fromBluetooth));
      ui.searchStatus.textContent = state.loggers.length === 0 ?
        'No Bluetooth logger heard. Bring one closer and search again.' : heardText(state.loggers.length);
      keep();
      tell({ kind: 'found', loggers: state.loggers });
    };
    var onFailed = function (err) {
      finish();
      if (err && err['class'] === 'cancel') {
        // Stopped: what was heard stays listed and can be downloaded.
        ui.searchStatus.textContent = 'Search stopped. ' + heardText(heard.length);
        keep();
        tell({ kind: 'stopped', loggers: state.loggers });
        return;
      }
      ui.searchStatus.textContent = '';
      var e = explain(err);
      show('The Bluetooth search failed. ' + e.text, 'error', e.detail);
      noteLastAction();
      keep();
      tell({ kind: 'failed', step: 'search', error: err });
    };
    ui.searchStatus.textContent = 'Listening for Bluetooth loggers\u2026';
    state.stopBle = null;
    state.searching = true;
    setBusy(true);
    var stop = app.com.searchBLE({ timeout: seconds }, onDone, onFailed, onHeard);
    if (state.busy && typeof stop === 'function') {
      state.stopBle = stop;
      setBusy(true);
    }
  }

  function stopBluetooth() {
    if (!state.stopBle) return;
    var stop = state.stopBle;
    state.stopBle = null;
    ui.stopBle.disabled = true;
    stop();
  }

  // ---- download ----

  function start() {
    if (state.chosen < 0 || state.busy) return;
    var logger = state.loggers[state.chosen];
    var target = nextFile(logger);
    if (target.error) {
      show(target.error, 'error');
      return;
    }
    show('');
    setBar(0);
    state.savedPath = '';
    ui.savedPath.textContent = 'Downloading\u2026';
    ui.plot.disabled = true;
    var comInfo = logger.comInfo;
    if (isBluetooth(logger) && ui.password.value !== '') {
      comInfo = JSON.parse(JSON.stringify(comInfo));
      comInfo.password = ui.password.value;
    }
    var request = { comInfo: comInfo, mode: 'all',
                    save: { path: target.folder + '/' + target.pattern, overwrite: ui.overwrite.checked } };
    var finished = false;
    var end = function () {
      finished = true;
      state.cancelDownload = null;
      state.downloading = false;
      closeAsk();
      setBusy(false);
    };
    var onSaved = function (answer) {
      end();
      var save = answer && answer.save;
      if (save && save.isSuccess) {
        setBar(100);
        state.savedPath = save.path;
        ui.savedPath.textContent = save.path;
        ui.plot.disabled = !has('app.plotLauncher');
        show('Download finished: ' + logger.name + ' (' + logger.serial + ') saved.', 'ok');
      } else if (save) {
        ui.savedPath.textContent = 'No file saved.';
        var e = explainSave(save);
        show(e.text, 'error', e.detail);
      } else if (answer && answer.isSuccess === false) {
        ui.savedPath.textContent = 'No file saved.';
        var f = explain(answer.error);
        show(f.text, 'error', f.detail);
      }
      noteLastAction();
      keep();
      tell({ kind: 'saved', answer: answer });
    };
    var onFailed = function (err) {
      end();
      ui.savedPath.textContent = 'No file saved.';
      var e = explain(err);
      var cancelled = err && err['class'] === 'cancel';
      show(e.text, cancelled ? '' : 'error', e.detail);
      noteLastAction();
      keep();
      if (cancelled) tell({ kind: 'cancelled', error: err });
      else tell({ kind: 'failed', step: 'download', error: err });
    };
    var onProgress = function (value) {
      if (typeof value === 'number') {
        setBar(value);
        tell({ kind: 'progress', value: value });
      }
    };
    state.downloading = true;
    setBusy(true);
    var cancel = null;
    try {
      cancel = app.com.getRecord(request, onSaved, onFailed, onProgress);
    } catch (e) {
      // The dispatcher refuses a logger it has no download for before anything starts.
      var text = e && e.message ? e.message : String(e);
      end();
      ui.savedPath.textContent = 'No file saved.';
      show('This logger cannot be downloaded here.', 'error', 'app.com.getRecord \u00b7 ' + text);
      tell({ kind: 'failed', step: 'download', error: { msg: text } });
      return;
    }
    if (!finished && typeof cancel === 'function') {
      state.cancelDownload = cancel;
      setBusy(true);
    }
  }

  function cancelDownload() {
    if (!state.cancelDownload) return;
    var cancel = state.cancelDownload;
    state.cancelDownload = null;
    ui.cancel.disabled = true;
    show('Cancelling the download\u2026', '');
    cancel();
  }

  // The program reports queries that end by a cancel, whoever asked for it.
  var previousCancelled = window.app && app.onCanceledApi;
  if (bridge()) {
    app.onCanceledApi = function (notice) {
      if (typeof previousCancelled === 'function') previousCancelled(notice);
      if (!notice || notice.api !== 'app.com.getRecord' && String(notice.api).indexOf('.getRecord') < 0) return;
      state.cancelDownload = null;
      state.downloading = false;
      closeAsk();
      setBusy(false);
      setBar(0);
      ui.savedPath.textContent = 'No file saved.';
      show('The download was cancelled. No file was saved.', '', String(notice.api));
      noteLastAction();
      keep();
      tell({ kind: 'cancelled', notice: notice });
    };
  }

  // ---- leaving while a download runs: the page asks first ----

  var ASK = {
    close: { text: 'A download is running. If you close the window now, the download stops and no file is ' +
                   'saved.', confirm: 'Stop the download and close' },
    leave: { text: 'A download is running. If you leave this screen now, the download stops and no file is ' +
                   'saved.', confirm: 'Stop the download and leave' }
  };

  function ask(action) {
    state.asking = action;
    ui.askText.textContent = ASK[action].text;
    ui.askConfirm.textContent = ASK[action].confirm;
    ui.ask.hidden = false;
    ui.askKeep.focus();
    tell({ kind: 'ask', action: action });
  }

  function closeAsk() {
    state.asking = '';
    ui.ask.hidden = true;
  }

  function confirmAsk() {
    var action = state.asking;
    closeAsk();
    if (!action) return;
    state.closeConfirmed = true;
    cancelDownload();
    if (action === 'close') {
      // The program asks the page again, which now agrees.
      if (has('app.exit')) app.exit(false);
    } else {
      window.location.href = ui.back.href;
    }
  }

  // The program's close request: while a download runs and the user has not
  // said to stop it, the page answers no and asks the user.
  if (bridge()) {
    var previousConfirm = app.onConfirmExit;
    app.onConfirmExit = function (answer) {
      if (state.downloading && !state.closeConfirmed) {
        answer(false);
        ask('close');
        return;
      }
      if (typeof previousConfirm === 'function') previousConfirm(answer);
      else answer(true);
    };
  }

  function leave(event) {
    if (state.downloading && !state.closeConfirmed) {
      event.preventDefault();
      ask('leave');
    }
  }

  // ---- graph ----

  function plot() {
    if (!state.savedPath) return;
    try {
      app.plotLauncher(state.savedPath, true, 'eng');
      show('The graph viewer was asked to open ' + state.savedPath + '.', 'ok');
      noteLastAction();
      keep();
      tell({ kind: 'plot', path: state.savedPath });
    } catch (e) {
      var err = e;
      try { err = JSON.parse(e && e.message ? e.message : String(e)); } catch (x) { err = { msg: String(e) }; }
      var why = explain(err);
      show('The graph could not be opened. ' + why.text, 'error', why.detail);
      noteLastAction();
      keep();
      tell({ kind: 'plot', path: state.savedPath, error: err });
    }
  }

  function browse() {
    if (!has('app.browseForFolder')) return;
    app.browseForFolder({ title: 'Save downloads in', initDir: ui.folder.value }, function (folder) {
      if (typeof folder === 'string' && folder) ui.folder.value = folder;
      updatePreview();
      keep();
    }, function (err) {
      var e = explain(err);
      show('The folder could not be chosen. ' + e.text, 'error', e.detail);
    });
  }

  // ---- start ----

  function defaultFolder() {
    if (!has('app.getFolderPath')) return '';
    var keys = ['AppDoc', 'UserDoc'];
    for (var i = 0; i < keys.length; i++) {
      try {
        var f = app.getFolderPath(keys[i]);
        if (typeof f === 'string' && f) return f;
      } catch (e) { /* try the next */ }
    }
    return '';
  }

  function onFieldChange() {
    updatePreview();
    keep();
  }

  ui.search.addEventListener('click', search);
  ui.searchBle.addEventListener('click', searchBluetooth);
  ui.stopBle.addEventListener('click', stopBluetooth);
  ui.start.addEventListener('click', start);
  ui.cancel.addEventListener('click', cancelDownload);
  ui.plot.addEventListener('click', plot);
  ui.browse.addEventListener('click', browse);
  ui.askKeep.addEventListener('click', closeAsk);
  ui.askConfirm.addEventListener('click', confirmAsk);
  ui.back.addEventListener('click', leave);
  ui.folder.addEventListener('input', onFieldChange);
  ui.fileName.addEventListener('input', onFieldChange);
  ui.overwrite.addEventListener('change', keep);
  window.addEventListener('pagehide', keep);
  ui.browse.hidden = !has('app.browseForFolder');
  // A program whose start page is this screen has nowhere to go back to.
  ui.back.hidden = ui.back.href.split('#')[0] === window.location.href.split(/[?#]/)[0];

  var kept = readKept(KEEP_KEY);
  ui.folder.value = kept && typeof kept.folder === 'string' && kept.folder ? kept.folder : defaultFolder();
  if (kept && typeof kept.fileName === 'string' && kept.fileName) ui.fileName.value = kept.fileName;
  if (kept) ui.overwrite.checked = kept.overwrite === true;
  setBusy(false);
  if (kept && Array.isArray(kept.loggers)) {
    state.searched = kept.searched === true;
    list(kept.loggers, kept.chosenSerial);
    if (state.searched) ui.searchStatus.textContent = foundText(state.loggers.length) + ' Search again to refresh.';
  }
  if (kept && typeof kept.savedPath === 'string' && kept.savedPath) {
    state.savedPath = kept.savedPath;
    ui.savedPath.textContent = kept.savedPath;
    ui.plot.disabled = !has('app.plotLauncher');
  }
  if (kept && kept.message && typeof kept.message.text === 'string') {
    show(kept.message.text, String(kept.message.kind || ''), String(kept.message.detail || ''));
  }
  updatePreview();
  // The time macros change every second.
  window.setInterval(function () { if (!state.busy) updatePreview(); }, 1000);

  if (!bridge()) {
    show('This page needs the program: the device functions are not available.', 'error');
  } else if (!state.searched || state.loggers.length === 0) {
    // The screen searches when it opens, unless it kept a list from earlier.
    search();
  }
})();
