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
// The folder and the file name are also kept across starts, in a settings
// file of the program's share folder.
(function () {
  'use strict';

  var $ = function (id) { return document.getElementById(id); };
  var ui = {
    back: $('back'), search: $('search'), searchStatus: $('search-status'),
    found: document.querySelector('#found tbody'), folder: $('folder'), browse: $('browse'),
    searchBle: $('search-ble'), stopBle: $('stop-ble'), bleSeconds: $('ble-seconds'), password: $('password'),
    passwordField: $('password-field'), passwordLabel: $('password-label'), passwordHelp: $('password-help'),
    result: $('result'), phase: $('phase'),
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

  // results: the outcome of each logger's last download in this run, by its
  // key ({savedPath, message, bar}), shown again when it is chosen again.
  // passwordFor: the key of the logger the password field's text was typed
  // for; the text goes to no other.
  var state = {
    loggers: [], chosen: -1, chosenKey: null, cancelDownload: null, stopBle: null, savedPath: '', busy: false,
    searching: false, downloading: false, searched: false, asking: '', closeConfirmed: false,
    message: { text: '', detail: '', kind: '' }, results: {}, passwordFor: null, usbSearched: false
  };
  var page = window.loggerPage = {
    onEvent: null,
    state: function () {
      var m = state.message;
      return { loggers: state.loggers, chosen: state.chosen, savedPath: state.savedPath, busy: state.busy,
               searching: state.searching, searched: state.searched, downloading: state.downloading,
               asking: state.asking, folder: ui.folder.value, fileName: ui.fileName.value,
               overwrite: ui.overwrite.checked, preview: ui.preview.textContent,
               message: m.text + (m.detail ? '\n' + m.detail : ''), sentence: m.text, detail: m.detail,
               phase: ui.phase.hidden ? '' : ui.phase.textContent, bar: Number(ui.bar.getAttribute('aria-valuenow')),
               password: ui.password.value !== '' };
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
      loggers: state.loggers, searched: state.searched, chosenKey: keyOf(chosen),
      folder: ui.folder.value, fileName: ui.fileName.value, overwrite: ui.overwrite.checked,
      savedPath: state.savedPath, message: state.message, results: state.results
    });
  }

  // The outcome of an action the user started (search, download, graph), for the start page.
  function noteLastAction() {
    var m = state.message;
    if (m.text) writeKept(LAST_ACTION_KEY, { text: m.text, detail: m.detail, kind: m.kind, at: Date.now() });
  }

  // ---- messages: the user's sentence first, the technical detail below it ----

  // Sets an element's text so that a long path in it breaks after its "/"
  // first (the style breaks anywhere else only when a piece still does not fit).
  function setText(element, text) {
    element.textContent = '';
    String(text).split('/').forEach(function (piece, i) {
      if (i > 0) {
        element.appendChild(document.createTextNode('/'));
        element.appendChild(document.createElement('wbr'));
      }
      if (piece) element.appendChild(document.createTextNode(piece));
    });
  }

  // quiet: the message is not scrolled into view.
  function show(text, kind, detail, quiet) {
    state.message = { text: text || '', detail: detail || '', kind: kind || '' };
    setText(ui.messageText, state.message.text);
    setText(ui.messageDetail, state.message.detail);
    ui.messageDetail.hidden = !state.message.detail;
    ui.message.className = 'message ' + state.message.kind;
    ui.message.hidden = !state.message.text;
    if (state.message.text && !quiet) reveal(ui.message);
  }

  // Scrolls the least that brings the element whole into the window (it is
  // not moved when it is in view already).
  function reveal(element) {
    var r = element.getBoundingClientRect();
    if (r.top >= 0 && r.bottom <= window.innerHeight) return;
    element.scrollIntoView({ block: r.height > window.innerHeight ? 'start' : 'nearest' });
  }

  // Control characters, and Unicode's invisible format characters (category
  // Cf: direction marks, embeddings and overrides, joiners, ...), as the
  // program's file-name cleaner takes them out of names from devices.
  var CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
  var FORMAT = new RegExp('[' + [
    '\\u{00ad}', '\\u{0600}-\\u{0605}', '\\u{061c}', '\\u{06dd}', '\\u{070f}', '\\u{0890}-\\u{0891}', '\\u{08e2}',
    '\\u{180e}', '\\u{200b}-\\u{200f}', '\\u{202a}-\\u{202e}', '\\u{2060}-\\u{2064}', '\\u{2066}-\\u{206f}',
    '\\u{feff}', '\\u{fff9}-\\u{fffb}', '\\u{110bd}', '\\u{110cd}', '\\u{13430}-\\u{1343f}',
    '\\u{1bca0}-\\u{1bca3}', '\\u{1d173}-\\u{1d17a}', '\\u{e0001}', '\\u{e0020}-\\u{e007f}'
  ].join('') + ']', 'gu');

  // A name from a device as the page shows it: as its file gets it, without
  // control characters (drawn as boxes) and format characters (which would
  // show its letters in another order than the file's name has them).
  function displayName(name) { return String(name || '').replace(CONTROL, '').replace(FORMAT, ''); }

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
    if (via.name) text += ' \u201c' + displayName(via.name) + '\u201d';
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

  // Why the program refuses a save path: the page says the same when it finds it first.
  var UNUSABLE_PATH = 'The folder or file name cannot be used: the folder must be a full path without "..", and ' +
    'neither may hold invisible control or text-direction characters.';

  // The program's own texts that the page recognises to say more precisely what went wrong.
  var FOLDER_NOT_MADE = '\u30d5\u30a9\u30eb\u30c0\u3092\u4f5c\u6210\u3067\u304d\u307e\u305b\u3093\u3067\u3057\u305f';
  var UNKNOWN_MACRO = '\u672a\u5b9a\u7fa9\u306e\u30de\u30af\u30ed';
  var FILE_EXISTS = '\u6307\u5b9a\u3057\u305f\u30d5\u30a1\u30a4\u30eb\u306f\u65e2\u306b\u5b58\u5728\u3057\u307e\u3059';
  var BROKEN_COUNT = 'more readings counted than received';

  // Why a file could not be made, by the cause the program names.
  var FILE_CAUSES = {
    notWritable: 'the program may not write in that folder. Choose another folder, or check its permissions',
    nameTooLong: 'the name is longer than the folder\'s file system takes. Choose a shorter file name or folder',
    noSpace: 'the disk is full. Free some space, or choose a folder on another disk',
    badName: 'the folder\'s file system does not take a character of the name. Choose a plainer file name',
    exists: 'another file took its name meanwhile. Choose another file name, or tick "Replace a file of the ' +
      'same name"'
  };

  // A file the program refused to make or could not make: its path and why.
  function fileProblem(info) {
    var why = FILE_CAUSES[info.cause] || 'the system refused it' + (info.reason ? ' (' + info.reason + ')' : '') +
      '. Check the folder';
    return 'The file cannot be written to ' + info.path + ': ' + why + '.';
  }

  // What the steps of the collector family's jobs are, by the place of their
  // code after the family's first (the optical cable's from 7200, the
  // collector's from 22100): four steps of reading the logger, then eight of
  // its download. {via} is the cable or the collector.
  var COLLECTOR_STEPS = [
    'The logger did not change to the link\'s speed. Check that it sits in front of {via}, then try again.',
    'The logger\'s serial number could not be read through {via}. Check the cable and the logger\'s place, ' +
      'then try again.',
    'The logger\'s record header could not be read through {via}. Check the cable and the logger\'s place, ' +
      'then try again.',
    'The logger\'s memo (its scale setting) could not be read through {via}. Try again.',
    'The logger was not read before its download. Search again, then download.',
    'The logger did not change to the download speed. Check that it sits in front of {via}, then try again.',
    'The logger\'s record header could not be read for the download. Check the cable and the logger\'s place, ' +
      'then try again.',
    'The logger\'s records arrived out of order: the link to the logger is not reliable. Check the cable and ' +
      'the logger\'s place, then try again.',
    'The link to the logger kept failing: its records arrived damaged again and again. Check the cable of ' +
      '{via} and that the logger sits in front of it, then try again.',
    'The logger holds no readings, so there is nothing to download.',
    'No readings lie in the requested range.',
    'The time of the logger\'s newest reading could not be worked out, so its readings cannot be dated.'
  ];
  var COLLECTORS = {
    'app.com.KL76U8.getRecord': { first: 7200, via: 'the optical cable' },
    'app.com.KL73DCi.getRecord': { first: 22100, via: 'the collector' }
  };

  function apiOf(err) { return typeof err.api === 'string' ? err.api : ''; }

  // The reasons behind the code 9999 that the jobs give without a text of
  // their own, by the function that answered it.
  function reason9999(api) {
    if (/\.WKL766\.getRecordViaOptical$|\.KL366W\.getRecord$/.test(api)) {
      return 'The base station is no longer connected, or another program holds it. Search again, then retry.';
    }
    if (/\.KL3A\.getRecord$/.test(api)) {
      return 'The time of the logger\'s newest reading could not be worked out from its records, so no file ' +
        'was written.';
    }
    if (/\.(KL3Ui|KL39U)\.getRecord$/.test(api)) return 'The logger holds no readings, so no file was written.';
    return 'No readings are left in the requested range.';
  }

  // What keeps Bluetooth from working, by the program's Bluetooth code (the
  // code of a failed Bluetooth search, the second code of a failed open).
  var BLUETOOTH_TEXTS = {
    5101: 'The logger could not be reached over Bluetooth. Bring it closer, search again and retry.',
    5120: 'Bluetooth is not available: the computer\'s Bluetooth service (BlueZ) is not running. Start it and ' +
      'have it start with the computer ("sudo systemctl enable --now bluetooth"; a service shown as masked needs ' +
      '"sudo systemctl unmask bluetooth" first), then try again.',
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

  // The object a message text holds when it is one (the program's messages
  // that carry a path, codes or a cause); null for a plain text.
  function objectIn(text) {
    if (typeof text !== 'string' || text.charAt(0) !== '{') return null;
    try { return JSON.parse(text); } catch (e) { return null; }
  }

  // A failure answer of the search or download as {text, detail}: a sentence
  // for the user, and the function, error type, codes and the program's own
  // message for whoever looks further. `context`, when given, is
  // {logger: the row it was for}.
  function explain(err, context) {
    var logger = context && typeof context === 'object' && context.logger ? context.logger : null;
    // The program answers a bare null when a request broke in an unforeseen way.
    if (err === null || err === undefined) {
      return { text: 'An internal error stopped the request. Please report it.', detail: 'no details' };
    }
    if (typeof err !== 'object') return { text: 'The request failed.', detail: String(err) };
    if (err['class'] === 'cancel') {
      return { text: 'The download was cancelled. No file was saved.', detail: err.api ? String(err.api) : '' };
    }
    var text = err.message || err.msg || '';
    var inner = objectIn(text);
    if (inner && inner.msg) text = inner.msg;
    var detail = detailOf(err, text + (inner && inner.reason ? ' (' + inner.reason + ')' : ''));
    var say = function (sentence) { return { text: sentence, detail: detail }; };
    var api = apiOf(err);
    if (inner && inner.path && inner.cause) return say(fileProblem(inner));
    if (inner && inner.path && inner.msg &&
        (String(inner.msg).indexOf(FILE_EXISTS) === 0 || inner.exitStatus === undefined && inner.code === undefined)) {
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
    if (text === '\'save.path\' value is invalid.') return say(UNUSABLE_PATH);
    if (text === '\'comInfo.password\' value is invalid.') {
      return say(logger && passwordForm(logger) ? passwordProblem(logger) : 'The password typed does not fit ' +
        'the logger: type the password set in the logger, digits only, under "Password", then press Download.');
    }
    // Answers of the base-station commands carry their code inside the message.
    if (inner && inner.code === 10000) {
      return say('The base station refused a command (code 10000' +
        (inner.status !== undefined ? ', status ' + inner.status : '') + '). Try again.');
    }
    if (inner && inner.code === 10001 && typeof inner.port === 'number') {
      return say('The logger on this USB port is ' + inner.findSerial + ', not the chosen ' + inner.targetSerial +
        ', so nothing was downloaded. Search again and choose the logger from the new list.');
    }
    if (inner && inner.code === 10001) {
      return say('The logger in the optical window is ' + inner.findSerial + ', not the chosen ' +
        inner.targetSerial + ', so nothing was downloaded. Place the chosen logger in the window, or search ' +
        'again and choose the logger from the new list.');
    }
    // The base station did not get the name of the logger in its window:
    // which logger, and why by the link's code (1028 a time-out, 1020 to
    // 1027 a link that broke off).
    if (inner && typeof inner.unit === 'string') {
      var why = err.code1 === 1028 || /TIMEOUT$/.test(String(err.type)) ? 'the base station did not answer in time'
        : err.type === 'COM_CLOSED' || err.code1 >= 1020 && err.code1 <= 1027 ? 'the link to the base station broke off'
        : 'its answer could not be read';
      return say('The logger ' + inner.unit + ' in the base station\'s optical window did not give its name (' + why +
        '), so nothing was downloaded. Check that it sits in the window, facing it, and that the base station is ' +
        'connected, then try again.');
    }
    var collector = COLLECTORS[api];
    if (collector && typeof err.code1 === 'number') {
      var step = err.code1 - collector.first;
      if (step >= 0 && step < COLLECTOR_STEPS.length) {
        return say(COLLECTOR_STEPS[step].replace(/\{via\}/g, collector.via));
      }
      if (err.code1 === 9999) {
        return say('The logger\'s memo (its scale setting) is not in the form the program reads, so its readings ' +
          'could not be saved.');
      }
    }
    var optical = /\.WKL766\.getRecordViaOptical$/.test(api) || !!(logger && logger.optical &&
      !/^KL-7/.test(String(logger.comInfo && logger.comInfo.model)));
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
        if (optical) {
          return say('No logger answers in the base station\'s optical window. Place the logger in the window, ' +
            'facing it, then try again.');
        }
        return say('Communication with the logger broke off. The logger may have gone out of range; search ' +
          'again and retry.');
      case 'AUTH_BLE':
      case 'AUTH_LAN':
        return say('The logger refused the password. Check the password stored for this logger.');
      case 'API_ARGUMENTS':
        return say('The program refused the request.');
      case 'API_EXECUTE':
        if (err.code1 === 9999) {
          if (text === BROKEN_COUNT) {
            return say('The logger\'s answer did not fit together (it counted more readings than it sent). Try ' +
              'again.');
          }
          return say(reason9999(api));
        }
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

  // The save part of a download's answer as {text, detail}; empty when it saved.
  function explainSave(save) {
    if (save.isSuccess) return { text: '', detail: '' };
    var parts = ['code ' + save.code1 + ', ' + save.code2];
    var msg = typeof save.errMsg === 'string' ? save.errMsg : '';
    var inner = objectIn(msg);
    if (inner && inner.msg) msg = inner.msg;
    if (msg) parts.push(msg);
    var reason = save.reason || inner && inner.reason;
    if (reason) parts.push(reason);
    var detail = parts.join(' \u00b7 ');
    if (save.code1 === 905) return { text: 'The logger holds no readings, so no file was written.', detail: detail };
    var path = save.path || inner && inner.path || '';
    var cause = save.cause || inner && inner.cause;
    var told = 'The records were downloaded but not saved';
    if (path && cause) return { text: fileProblem({ path: path, cause: cause, reason: reason }) + ' ' + told + '.',
                                detail: detail };
    if (inner && inner.path && msg.indexOf(FILE_EXISTS) === 0) {
      return { text: 'A file of that name exists already: ' + inner.path + '. ' + told + '; choose another file ' +
               'name, or tick "Replace a file of the same name", and download again.', detail: detail };
    }
    // The records themselves could not be saved (a reason without a
    // system's cause): the job says what in them.
    if (reason && !cause) {
      return { text: 'The file could not be written' + (path ? ': ' + path : '') + '. ' + reason + ' ' + told + '.',
               detail: detail };
    }
    if (msg.indexOf(FOLDER_NOT_MADE) === 0) {
      return { text: 'The folder for the file could not be created. ' + told + '; check the folder and download ' +
               'again.', detail: detail };
    }
    return { text: 'The file could not be written' + (path ? ': ' + path : '') + (reason ? ' (' + reason + ')' : '') +
             '. ' + told + '; check that the folder exists, is writable and has free space, and download again.',
             detail: detail };
  }

  // One line each, sentence and detail together.
  function oneLine(e) { return e.text + (e.detail ? ' (' + e.detail + ')' : ''); }

  page.explain = explain;
  page.explainSave = explainSave;
  page.describe = function (err) { return oneLine(explain(err)); };
  page.describeSave = function (save) { return save.isSuccess ? '' : oneLine(explainSave(save)); };

  // ---- progress: one value for the bar's width and the percentage ----

  // The steps some downloads tell before their first data, by name.
  var PHASES = {
    logger: 'Reading the logger\'s details\u2026',
    speed: 'Switching the logger to the download speed\u2026',
    header: 'Reading the logger\'s record table\u2026'
  };

  function setPhase(text) {
    ui.phase.textContent = text;
    ui.phase.hidden = !text;
  }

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

  // The device families as the program's family table gives them
  // (app.com.getFamilies): each with its models, how its loggers are
  // reached and the file type its download saves.
  var families = has('app.com.getFamilies') ? app.com.getFamilies() : [];

  // The family whose download a listed logger goes to, as app.com.getRecord
  // picks it: by the model of its connection (a base station's, a cable's,
  // or the logger's own), over Bluetooth LE by the logger's model.
  function familyOf(logger) {
    var ble = isBluetooth(logger);
    var via = logger.comInfo && typeof logger.comInfo.model === 'string' ? logger.comInfo.model : logger.model;
    var model = ble ? logger.model : via;
    for (var i = 0; i < families.length; i++) {
      var f = families[i];
      if (f.models.indexOf(model) >= 0 && (ble ? f.bluetooth : f.reach !== 'bluetooth')) return f;
    }
    return null;
  }

  // The extension the download gives the logger's file ('' when the family
  // is not known): a logger in front of a cable or collector by its own model.
  function fileType(logger) {
    var f = familyOf(logger);
    if (!f) return '';
    return (f.windows && Object.prototype.hasOwnProperty.call(f.windows, logger.model) && f.windows[logger.model]) ||
      f.extension || '';
  }
  page.fileType = fileType;

  var MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
                'October', 'November', 'December'];

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  // A logger's name as a macro gives it: no separators, no control or
  // invisible format characters, no "..".
  function safeName(name) {
    var clean = displayName(String(name || '').replace(/[\/\\]/g, '_')).replace(/\.\./g, '_');
    return clean === '.' ? '_' : clean;
  }

  // The name is the one the search gives: for a logger on USB its
  // connection's display name, for one in an optical window its own, the
  // names the download jobs fill in.
  function macroValues(logger, now) {
    var name = logger.name;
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

  // Characters the program refuses in a save path: control characters and
  // the invisible text-direction embeddings, overrides and isolates.
  var REFUSED_IN_PATH = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/;
  // The longest file name (in bytes) and path the file systems take.
  var NAME_MAX = 255;
  var PATH_MAX = 4095;

  function bytesOf(text) { return new TextEncoder().encode(text).length; }

  // The next file's path for a logger, or {error} when the folder or name
  // would not do. The preview shows what this finds, and Download refuses
  // the same with the same sentence, before the logger is touched.
  function nextFile(logger, now) {
    var folder = ui.folder.value.replace(/\/+$/, '');
    var name = ui.fileName.value.trim();
    if (!folder || folder.charAt(0) !== '/') return { error: 'Choose the folder to save in (a full path).' };
    if (!name || name.indexOf('/') >= 0) return { error: 'Enter a file name without folders.' };
    if (REFUSED_IN_PATH.test(folder + name) || folder.split('/').indexOf('..') >= 0) return { error: UNUSABLE_PATH };
    if (!logger) return { folder: folder, pattern: name };
    var type = fileType(logger);
    var marker = '\u0001';
    var result = expand(name + '.' + (type || marker), macroValues(logger, now || new Date()));
    if (result.unknown.length) {
      return { error: 'The file name uses ' + result.unknown.join(', ') + ', which the program does not know.' };
    }
    if (result.unclosed) return { error: 'A "%" in the file name is not closed: write macros as %Name%.' };
    var file = result.text.replace(marker, '').replace(/\.$/, '');
    if (!file || file === '.' || file === '..') return { error: 'The file name comes out empty.' };
    var path = folder + '/' + file;
    if (bytesOf(file) > NAME_MAX || bytesOf(path) > PATH_MAX) {
      return { error: fileProblem({ path: path, cause: 'nameTooLong' }) };
    }
    return { folder: folder, pattern: name, path: path, typeKnown: !!type };
  }

  function updatePreview() {
    var logger = state.loggers[state.chosen];
    var next = nextFile(logger);
    ui.preview.classList.toggle('warn', !!next.error);
    if (next.error) setText(ui.preview, next.error);
    else if (!logger) ui.preview.textContent = 'Choose a logger to see the name of its file.';
    else setText(ui.preview, next.path + (next.typeKnown ? '' : ' (and the extension of the logger\'s file type)'));
  }

  page.expand = expand;
  page.nextFile = function () { return nextFile(state.loggers[state.chosen]); };

  // ---- search: one list of the loggers on this computer and in Bluetooth range ----

  function cell(row, text) {
    var td = document.createElement('td');
    td.textContent = text;
    row.appendChild(td);
    return td;
  }

  // Puts a text into an element with the part `isolated` (a name from a
  // device) set apart, so that its letters cannot reorder the rest.
  function setIsolated(element, text, isolated) {
    var at = isolated ? text.indexOf(isolated) : -1;
    if (at < 0) {
      element.textContent = text;
      return;
    }
    element.textContent = '';
    var bdi = document.createElement('bdi');
    bdi.textContent = isolated;
    element.appendChild(document.createTextNode(text.slice(0, at)));
    element.appendChild(bdi);
    element.appendChild(document.createTextNode(text.slice(at + isolated.length)));
  }

  function isBluetooth(logger) { return !!(logger.comInfo && logger.comInfo.com === 4); }

  // Which search a row comes from, and so which search refreshes it: "usb"
  // (the search of this computer: USB, serial lines, base stations, cables
  // and collectors) or "ble" (the Bluetooth search). Rows the search of this
  // computer adds of its own (a port it cannot open, ...) belong to "usb".
  function sourceOf(logger) { return logger.source || (isBluetooth(logger) ? 'ble' : 'usb'); }
  function keyOf(logger) { return logger ? sourceOf(logger) + ':' + logger.serial : null; }

  // A Bluetooth logger takes its password when it says it is locked, and
  // always when its family's download does (the family table says which).
  function needsPassword(logger) {
    if (!logger || !isBluetooth(logger)) return false;
    var family = familyOf(logger);
    return logger.locked === true || !!(family && family.password === true);
  }
  page.needsPassword = needsPassword;

  // The forms of a password, as the family's download reads what the user
  // types (the family table's passwordForm): whether a text fits, and what to type.
  var PASSWORD_FORMS = {
    fourDigits: { fits: function (t) { return /^[0-9]{4}$/.test(t); }, say: 'four digits, for example 1234' },
    number: {
      fits: function (t) { return /^[0-9]{1,}$/.test(t) && Number(t) <= 4294967295; },
      say: 'digits only, a number from 0 to 4294967295'
    },
    eightDigits: { fits: function (t) { return /^[0-9]{1,8}$/.test(t); }, say: 'one to eight digits (0 to 9)' }
  };

  function passwordForm(logger) {
    var family = logger && isBluetooth(logger) ? familyOf(logger) : null;
    return family && PASSWORD_FORMS[family.passwordForm] || null;
  }

  // What to type as the logger's password, as a sentence.
  function passwordHint(logger) {
    var form = passwordForm(logger);
    return 'The password of ' + displayName(logger.name) + ' (' + logger.model + ') is ' +
      (form ? form.say : 'the one set in the logger') + '.';
  }

  // Why a password does not fit the logger's form ('' when it does). The
  // text typed is not repeated: a password is never shown.
  function passwordProblem(logger, text) {
    var form = passwordForm(logger);
    if (form && text !== undefined && form.fits(text)) return '';
    return 'The password typed does not fit. ' + passwordHint(logger) + ' Type it again under "Password", then ' +
      'press Download.';
  }

  // The password to send with a download of the logger: the field's text
  // when the logger takes a password and the text was typed for it, else none.
  function passwordOf(logger) {
    return needsPassword(logger) && state.passwordFor === keyOf(logger) ? ui.password.value : '';
  }

  function forgetPassword() {
    ui.password.value = '';
    state.passwordFor = null;
    ui.passwordField.classList.remove('asking');
  }

  // A USB device that is there but cannot be reached: why, by its port.
  var UNREACHABLE = {
    busy: 'in use by another program',
    noAccess: 'no access to the USB device: run "sudo scripts/install-udev-rules.sh" (see the README\'s ' +
      'hardware section; away from the computer\'s own screen, its --group option) and plug it in again',
    unnamed: 'usb-ids.ini names no device of these ids'
  };

  function unreachable(logger) { return !!(logger && logger.state && UNREACHABLE[logger.state]); }

  function connection(logger) {
    if (unreachable(logger)) {
      var port = logger.comInfo && logger.comInfo.port ? 'USB port ' + logger.comInfo.port : 'USB';
      if (logger.state === 'unnamed') port += ' (vendor ' + logger.vendor + ', product ' + logger.product + ')';
      return port + ': ' + UNREACHABLE[logger.state];
    }
    if (isBluetooth(logger)) {
      var text = 'Bluetooth';
      if (typeof logger.rssi === 'number') text += ' ' + logger.rssi + ' dBm';
      if (logger.locked) text += ', locked';
      else if (needsPassword(logger)) text += ', password needed';
      return text;
    }
    return connectionText(logger);
  }

  // The password field says whose password it takes, and what it looks like.
  function labelPassword() {
    var logger = state.loggers[state.chosen];
    var needed = needsPassword(logger);
    ui.passwordLabel.textContent = needed ? 'Password of ' + displayName(logger.name) + ' (' + logger.model +
      ', needed)' : 'Password (locked Bluetooth loggers)';
    ui.passwordHelp.textContent = needed ? passwordHint(logger) : '';
    ui.passwordHelp.hidden = !needed;
    ui.passwordField.classList.toggle('needed', needed);
    if (!needed) ui.passwordField.classList.remove('asking');
  }

  // The result area shows the chosen logger's last download of this run
  // (its bar, message and file), or nothing yet.
  function showResultOf(key) {
    var r = key && Object.prototype.hasOwnProperty.call(state.results, key) ? state.results[key] : null;
    setBar(r ? r.bar : 0);
    setPhase('');
    state.savedPath = r && typeof r.savedPath === 'string' ? r.savedPath : '';
    setText(ui.savedPath, state.savedPath || (r ? 'No file saved.' : 'No file saved yet.'));
    ui.plot.disabled = !state.savedPath || !has('app.plotLauncher');
    var m = r && r.message && typeof r.message === 'object' ? r.message : {};
    show(String(m.text || ''), String(m.kind || ''), String(m.detail || ''), true);
  }

  function noteResult(logger) {
    state.results[keyOf(logger)] = { savedPath: state.savedPath, message: state.message,
                                     bar: Number(ui.bar.getAttribute('aria-valuenow')) };
  }

  // Chooses the logger of row `index`. Another logger than before gets its
  // own result area and an empty password field; a row the user chose is
  // scrolled whole into the window (`reveal`).
  function choose(index, revealRow) {
    if (unreachable(state.loggers[index])) return;
    var key = keyOf(state.loggers[index]);
    var changed = key !== state.chosenKey;
    state.chosen = index;
    state.chosenKey = key;
    var rows = ui.found.querySelectorAll('tr');
    for (var i = 0; i < rows.length; i++) {
      rows[i].classList.toggle('chosen', i === index);
      var radio = rows[i].querySelector('input');
      if (radio) radio.checked = i === index;
    }
    if (changed) {
      forgetPassword();
      showResultOf(key);
    }
    setBusy(state.busy);
    labelPassword();
    updatePreview();
    if (revealRow && rows[index]) reveal(rows[index]);
    keep();
  }

  function fillRow(row, logger) {
    row.textContent = '';
    var radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'logger';
    cell(row, '').appendChild(radio);
    cell(row, logger.model);
    var name = displayName(logger.name);
    setIsolated(cell(row, ''), name, name);
    cell(row, logger.serial);
    var via = logger.optical && logger.comInfo ? displayName(logger.comInfo.name) : '';
    var where = cell(row, '');
    setIsolated(where, connection(logger), via && '\u201c' + via + '\u201d');
    where.className = isBluetooth(logger) ? 'signal' : '';
    row.dataset.source = sourceOf(logger);
    if (unreachable(logger)) {
      radio.disabled = true;
      row.classList.add('unreachable');
    }
  }

  function addRow(logger) {
    var row = document.createElement('tr');
    var index = ui.found.children.length;
    fillRow(row, logger);
    row.addEventListener('click', function () {
      // The logger of a running download stays chosen.
      if (state.downloading) choose(state.chosen);
      else choose(index, true);
    });
    ui.found.appendChild(row);
  }

  // Shows the list; the logger of key `chosenKey` (by default the one chosen
  // now) stays chosen when it is still there, else the first is.
  function list(loggers, chosenKey) {
    var was = chosenKey !== undefined ? chosenKey : keyOf(state.loggers[state.chosen]);
    state.loggers = loggers;
    state.chosen = -1;
    ui.found.textContent = '';
    var chosen = -1;
    loggers.forEach(function (logger, i) {
      addRow(logger);
      if (chosen < 0 && !unreachable(logger)) chosen = i;
    });
    loggers.forEach(function (logger, i) {
      if (was && keyOf(logger) === was && !unreachable(logger)) chosen = i;
    });
    choose(chosen);
  }

  // The rows of one search replaced by `rows`; the other search's rows stay
  // (this computer's first, then Bluetooth).
  function replaceRows(source, rows) {
    rows.forEach(function (logger) { logger.source = source; });
    var others = state.loggers.filter(function (logger) { return sourceOf(logger) !== source; });
    list(source === 'usb' ? rows.concat(others) : others.concat(rows));
  }

  function countOf(source) {
    return state.loggers.filter(function (logger) { return sourceOf(logger) === source; }).length;
  }

  // A logger heard again updates its row in place; a new one is added, and
  // chosen when no row is (the rows above it may be devices that cannot be).
  function upsert(logger) {
    for (var i = 0; i < state.loggers.length; i++) {
      if (keyOf(state.loggers[i]) === keyOf(logger)) {
        state.loggers[i] = logger;
        fillRow(ui.found.children[i], logger);
        ui.found.children[i].querySelector('input').checked = i === state.chosen;
        if (i === state.chosen) labelPassword();
        return;
      }
    }
    state.loggers.push(logger);
    addRow(logger);
    if (state.chosen < 0) choose(state.loggers.length - 1);
  }

  // A Bluetooth search's record as a row of the list.
  function fromBluetooth(record) {
    return { model: record.model, name: record.name, serial: record.serial || '', comInfo: record,
             rssi: record.rssi, locked: record.isSecurityLock === true, usb: false, optical: false, source: 'ble' };
  }

  function foundText(n) {
    return n === 0 ? 'No logger found. Connect one and search again.'
      : n + (n === 1 ? ' logger found.' : ' loggers found.');
  }

  function heardText(n) { return n + (n === 1 ? ' Bluetooth logger heard.' : ' Bluetooth loggers heard.'); }

  // What the search of this computer found: the loggers, and the devices
  // that are there but cannot be reached.
  function usbText() {
    var ours = state.loggers.filter(function (l) { return sourceOf(l) === 'usb'; });
    var reached = ours.filter(function (l) { return !unreachable(l); }).length;
    var others = ours.length - reached;
    return foundText(reached) + (others === 0 ? '' : ' ' + others +
      (others === 1 ? ' more device is' : ' more devices are') + ' there but cannot be reached: see the list.');
  }

  // What the list holds, by search: this computer's count after its search
  // (`lead`), the Bluetooth count when there are Bluetooth rows.
  function listText(lead) {
    var ble = countOf('ble');
    return lead + (ble > 0 ? ' ' + heardText(ble) : '');
  }

  // What a search answers besides devices: mistakes in the hardware settings
  // files ("settings") and settings not made at all ("setup"), each a
  // sentence that names the file.
  function isNote(row) { return !!(row && (row.state === 'settings' || row.state === 'setup')); }

  function showNotes(rows) {
    var messages = function (state) {
      return rows.filter(function (r) { return r && r.state === state; }).map(function (r) { return r.message; });
    };
    var mistakes = messages('settings'), missing = messages('setup');
    if (mistakes.length) {
      show('A settings file beside the program has a mistake, so some devices are not looked for: ' + mistakes[0],
        'warn', mistakes.slice(1).concat(missing).join('\n'));
    } else if (missing.length) {
      show(missing[0], 'warn', missing.slice(1).join('\n'));
    }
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
      replaceRows('usb', rows.filter(function (r) { return !isNote(r); }));
      state.usbSearched = true;
      ui.searchStatus.textContent = listText(usbText());
      showNotes(rows);
      keep();
      tell({ kind: 'found', loggers: state.loggers });
    }, function (err) {
      state.searching = false;
      state.searched = true;
      setBusy(false);
      // The list stays as the last search left it, and so does its count.
      ui.searchStatus.textContent = state.usbSearched ? listText(usbText()) : '';
      var e = explain(err);
      show('The search failed. ' + e.text, 'error', e.detail);
      noteLastAction();
      keep();
      tell({ kind: 'failed', step: 'search', error: err });
    });
  }

  // Listens for Bluetooth loggers for the chosen number of seconds; each one
  // joins the list the moment it is heard (a logger heard again updates its
  // row), and Stop ends the search early with what was heard so far. The
  // rows of the search of this computer stay as they are.
  function searchBluetooth() {
    if (!bridge() || !has('app.com.searchBLE')) {
      show('This page needs the program: the device functions are not available.', 'error');
      return;
    }
    if (state.busy) return;
    var seconds = Math.max(1, Math.min(120, parseInt(ui.bleSeconds.value, 10) || 10));
    show('');
    replaceRows('ble', []);
    var heard = [];
    var finish = function () {
      state.stopBle = null;
      state.searching = false;
      state.searched = true;
      setBusy(false);
    };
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
      records = Array.isArray(records) ? records : [];
      replaceRows('ble', records.filter(function (r) { return !isNote(r); }).map(fromBluetooth));
      showNotes(records);
      ui.searchStatus.textContent = countOf('ble') === 0 ?
        'No Bluetooth logger heard. Bring one closer and search again.' :
        (countOf('usb') > 0 ? usbText() + ' ' : '') + heardText(countOf('ble'));
      keep();
      tell({ kind: 'found', loggers: state.loggers });
    };
    var onFailed = function (err) {
      finish();
      if (err && err['class'] === 'cancel') {
        // Stopped: what was heard stays listed and can be downloaded.
        ui.searchStatus.textContent = (countOf('usb') > 0 ? usbText() + ' ' : '') + 'Bluetooth search stopped: ' +
          heardText(heard.length);
        keep();
        tell({ kind: 'stopped', loggers: state.loggers });
        return;
      }
      // The count of this computer's search stays (and what was heard before the failure).
      ui.searchStatus.textContent = state.usbSearched ? listText(usbText()) :
        heard.length ? heardText(heard.length) : '';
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

  // A logger that takes its password: the page asks for it before anything
  // starts, and again when what was typed does not fit its form (`problem`).
  function askPassword(logger, problem) {
    ui.passwordField.classList.add('asking');
    if (problem) show(problem, 'error');
    else show(displayName(logger.name) + ' (' + logger.model + ') needs its password for the download. ' +
              passwordHint(logger) + ' Enter it under "Password", then press Download.', 'needs');
    reveal(ui.passwordField);
    ui.password.focus();
    state.asking = 'password';
    tell({ kind: 'ask', action: 'password', logger: logger });
  }

  function start() {
    if (state.chosen < 0 || state.busy) return;
    var logger = state.loggers[state.chosen];
    var target = nextFile(logger);
    if (target.error) {
      // What the preview says already: nothing starts.
      show(target.error, 'error');
      tell({ kind: 'failed', step: 'check', reason: target.error });
      return;
    }
    var password = passwordOf(logger);
    if (needsPassword(logger) && password === '') {
      askPassword(logger);
      return;
    }
    var wrong = password === '' ? '' : passwordProblem(logger, password);
    if (wrong) {
      askPassword(logger, wrong);
      return;
    }
    if (state.asking === 'password') state.asking = '';
    ui.passwordField.classList.remove('asking');
    saveScreenSettings();
    show('');
    setBar(0);
    setPhase('');
    state.savedPath = '';
    ui.savedPath.textContent = 'Downloading\u2026';
    ui.plot.disabled = true;
    var comInfo = JSON.parse(JSON.stringify(logger.comInfo));
    delete comInfo.password;
    if (password !== '') comInfo.password = password;
    var request = { comInfo: comInfo, mode: 'all',
                    save: { path: target.folder + '/' + target.pattern, overwrite: ui.overwrite.checked } };
    var finished = false;
    var end = function () {
      finished = true;
      state.cancelDownload = null;
      state.downloading = false;
      closeAsk();
      setPhase('');
      setBusy(false);
    };
    var onSaved = function (answer) {
      end();
      var save = answer && answer.save;
      if (save && save.isSuccess) {
        setBar(100);
        state.savedPath = save.path;
        setText(ui.savedPath, save.path);
        ui.plot.disabled = !has('app.plotLauncher');
        show('Download finished: ' + displayName(logger.name) + ' (' + logger.serial + ') saved.', 'ok');
      } else if (save) {
        ui.savedPath.textContent = 'No file saved.';
        var e = explainSave(save);
        show(e.text, 'error', e.detail);
      } else if (answer && answer.isSuccess === false) {
        ui.savedPath.textContent = 'No file saved.';
        var f = explain(answer.error, { logger: logger });
        show(f.text, 'error', f.detail);
      }
      reveal(ui.result);
      noteResult(logger);
      noteLastAction();
      keep();
      tell({ kind: 'saved', answer: answer });
    };
    var onFailed = function (err) {
      end();
      ui.savedPath.textContent = 'No file saved.';
      var e = explain(err, { logger: logger });
      var cancelled = err && err['class'] === 'cancel';
      show(e.text, cancelled ? '' : 'error', e.detail);
      reveal(ui.result);
      noteResult(logger);
      noteLastAction();
      keep();
      if (cancelled) tell({ kind: 'cancelled', error: err });
      else tell({ kind: 'failed', step: 'download', error: err });
    };
    var onProgress = function (value) {
      if (typeof value === 'number') {
        setBar(value);
        if (value > 0) setPhase('');
        tell({ kind: 'progress', value: value });
      } else if (value && typeof value === 'object' && PHASES[value.phase]) {
        // A step before the first data (the percentage counts data only).
        setPhase(PHASES[value.phase]);
        tell({ kind: 'phase', phase: value.phase });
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
      noteResult(logger);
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
      setPhase('');
      ui.savedPath.textContent = 'No file saved.';
      show('The download was cancelled. No file was saved.', '', String(notice.api));
      var logger = state.loggers[state.chosen];
      if (logger) noteResult(logger);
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

  // What the graph launcher's exit status says: [style, sentence].
  var LAUNCHER_ENDS = {
    1: ['error', 'The graph viewer (Quorvel Plotter) is not installed or could not be started, so the file was ' +
        'not opened. Install the viewer or register it (the README says how), then try again.'],
    2: ['error', 'The graph viewer did not take the file. Try again, or open the file from the viewer.'],
    3: ['', 'The graph viewer has the file, but its window could not be brought to the front: look for it among ' +
        'the open windows.'],
    4: ['', 'No viewer window was chosen, so the file was not handed over.']
  };

  // A failure of app.plotLauncher as {kind, text, detail}.
  function explainPlot(e, path) {
    var err;
    try { err = JSON.parse(e && e.message ? e.message : String(e)); } catch (x) { err = { msg: String(e) }; }
    var text = err && (err.msg || err.message) || '';
    var inner = objectIn(text);
    var facts = inner || err || {};
    var detail = ['app.plotLauncher'];
    if (facts.msg) detail.push(String(facts.msg));
    if (typeof facts.exitStatus === 'number') detail.push('exit status ' + facts.exitStatus);
    var said = function (kind, sentence) {
      return { kind: kind, text: sentence, detail: detail.join(' \u00b7 '), error: err };
    };
    if (typeof facts.exitStatus === 'number') {
      var end = LAUNCHER_ENDS[facts.exitStatus];
      if (end) return said(end[0], end[1]);
      if (facts.exitStatus > 128) {
        return said('error', 'The graph launcher stopped unexpectedly (signal ' + (facts.exitStatus - 128) +
          '), so the file may not have been opened.');
      }
      return said('error', 'The graph launcher ended with an error (status ' + facts.exitStatus + '), so the ' +
        'file may not have been opened.');
    }
    if (facts.path) return said('error', 'The saved file is no longer there: ' + path + '. Download it again.');
    if (facts.msg === '\u5931\u6557') {
      return said('error', 'The graph launcher (PlotLauncher) could not be started: it belongs in the program\'s ' +
        'folder. Reinstall the program.');
    }
    var why = explain(err);
    return said('error', 'The graph could not be opened. ' + why.text);
  }
  page.explainPlot = explainPlot;

  // Hands the saved file to the graph launcher, which finds the viewer. The
  // call returns only when the launcher has ended (the screen takes no input
  // while the launcher or its dialog is open), and says what happened.
  function plot() {
    if (!state.savedPath || state.plotting) return;
    var path = state.savedPath;
    state.plotting = true;
    ui.plot.disabled = true;
    show('Opening ' + path + ' in the graph viewer\u2026 The screen waits until the viewer has the file or its ' +
         'message is closed.', '');
    // The message is drawn before the call holds the page.
    window.requestAnimationFrame(function () {
      window.setTimeout(function () {
        var outcome;
        try {
          app.plotLauncher(path, true, 'eng');
          outcome = { kind: 'ok', text: 'The graph viewer opened ' + path + '.', detail: '' };
        } catch (e) {
          outcome = explainPlot(e, path);
        }
        state.plotting = false;
        ui.plot.disabled = !has('app.plotLauncher') || !state.savedPath;
        show(outcome.text, outcome.kind, outcome.detail);
        noteLastAction();
        keep();
        var event = { kind: 'plot', path: path };
        if (outcome.error) event.error = outcome.error;
        tell(event);
      }, 0);
    });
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

  // The save folder and the file-name template are kept across starts in a
  // settings file of the program's own in the share folder, written when
  // they change (a moment after the last key) and when a download starts.
  // Each program keeps its own (its pages lie under its name: app://host/<program>/...),
  // so that one never saves into the other's folder.
  var SETTINGS_FILE = 'LoggerScreen-' + (window.location.pathname.split('/')[1] || 'QuorvelDesk') + '.json';
  var savedSettings = '';
  var settingsTimer = 0;

  function loadScreenSettings() {
    if (!has('app.loadText')) return null;
    try {
      savedSettings = app.loadText('share', SETTINGS_FILE, { encode: 'utf8' });
      var value = JSON.parse(savedSettings);
      return value && typeof value === 'object' ? value : null;
    } catch (e) {
      return null;  // none yet, or unreadable: the defaults
    }
  }

  function saveScreenSettings() {
    window.clearTimeout(settingsTimer);
    if (!has('app.saveText')) return;
    var text = JSON.stringify({ folder: ui.folder.value, fileName: ui.fileName.value });
    if (text === savedSettings) return;
    try {
      app.saveText('share', SETTINGS_FILE, text, { encode: 'utf8', overwrite: true });
      savedSettings = text;
    } catch (e) {
      /* not kept beyond this run; nothing else depends on it */
    }
  }

  function onFieldChange() {
    updatePreview();
    keep();
    window.clearTimeout(settingsTimer);
    settingsTimer = window.setTimeout(saveScreenSettings, 500);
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
  ui.folder.addEventListener('change', saveScreenSettings);
  ui.fileName.addEventListener('change', saveScreenSettings);
  ui.password.addEventListener('input', function () {
    // The text belongs to the logger chosen while it was typed.
    state.passwordFor = ui.password.value === '' ? null : state.chosenKey;
    ui.passwordField.classList.remove('asking');
  });
  ui.overwrite.addEventListener('change', keep);
  window.addEventListener('pagehide', keep);
  ui.browse.hidden = !has('app.browseForFolder');
  // A program whose start page is this screen has nowhere to go back to.
  ui.back.hidden = ui.back.href.split('#')[0] === window.location.href.split(/[?#]/)[0];

  // This run's values first (a trip to the start page and back), then those
  // of an earlier start, then the defaults.
  var kept = readKept(KEEP_KEY);
  var settings = loadScreenSettings();
  var text = function (o, key) { return o && typeof o[key] === 'string' && o[key] ? o[key] : ''; };
  ui.folder.value = text(kept, 'folder') || text(settings, 'folder') || defaultFolder();
  ui.fileName.value = text(kept, 'fileName') || text(settings, 'fileName') || ui.fileName.value;
  if (kept) ui.overwrite.checked = kept.overwrite === true;
  setBusy(false);
  if (kept && kept.results && typeof kept.results === 'object') state.results = kept.results;
  if (kept && Array.isArray(kept.loggers)) {
    state.searched = kept.searched === true;
    state.usbSearched = state.searched;
    list(kept.loggers.filter(function (l) { return l && typeof l === 'object'; }),
         typeof kept.chosenKey === 'string' ? kept.chosenKey : null);
    if (state.searched) {
      ui.searchStatus.textContent = listText(usbText()) + ' Search again to refresh.';
    }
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
