// Realistic downloads of every family, built through the interface objects;
// the golden files and the reader tests start from these.
#pragma once

#include <string>

#include "lib/QvFl/tests/Fixtures.h"
#include "platform/CodePage.h"

namespace qvfl_test {

// Narrow device text in code page 932 (the tests run with that ANSI code page).
inline std::string Ansi(const std::wstring& text) {
  std::string out;
  quorvel::platform::WideToCodePage(text, 932, out);
  return out;
}

constexpr int64_t kNewest = 1600000000;

// A one-channel temperature remote unit (model type 64), name in its block.
inline Remote Wkl764Remote() {
  Remote r;
  r.prm.assign(64, 0);
  PutU16(r.prm, 0, 600);
  PutU16(r.prm, 20, 1200);  // 20.0 C
  PutU16(r.prm, 22, 1300);  // 30.0 C
  PutU16(r.prm, 30, 20);    // ten samples
  PutU16(r.prm, 34, 77);
  PutU32(r.prm, 36, IdOf(64, 0x2345));
  r.prm[42] = 13;
  PutText(r.prm, 52, Ansi(L"倉庫1"));
  r.data = SampleBytes(1200, 10, 3);
  r.unixTime = kNewest;
  return r;
}

// The light-sensor remote unit (model type 258, sub-type 0xA4 with its marks).
inline Remote LuxRemote() {
  Remote r;
  r.prm.assign(64, 0);
  PutU16(r.prm, 0, 60);
  PutU16(r.prm, 20, 0);
  PutU16(r.prm, 22, 5000);
  r.prm[27] = 0x01;
  r.prm[28] = 0x78;
  r.prm[29] = 0x02;  // upper limit in force
  PutU16(r.prm, 30, 8);
  PutU16(r.prm, 34, 5);
  PutU32(r.prm, 36, IdOf(258, 0x0042));
  r.prm[42] = 73;
  r.prm[62] = 0xA4;
  r.data = SampleBytes(0x1100, 4, 0x10);
  r.unixTime = kNewest;
  r.scaleExpr = "1.0\n0.0\nlx\n照度\n";  // UTF-8 for this model type
  r.name = std::make_shared<std::wstring>(L"照度ユニット");
  return r;
}

// One CO2 unit of a WKL-730 registered at a base station (128-byte block).
inline Remote Wkl730Co2Remote() {
  Remote r;
  r.prm.assign(128, 0);
  PutU16(r.prm, 0, 300);
  PutU16(r.prm, 20, 0xF000);  // lower off
  PutU16(r.prm, 22, 1500);
  PutU16(r.prm, 30, 8);
  PutU16(r.prm, 34, 100);
  PutU32(r.prm, 36, IdOf(98, 0x0730));
  r.prm[42] = 66;
  r.prm[43] = 0;
  PutText(r.prm, 52, Ansi(L"会議室"));
  r.prm[60] = 1;
  r.data = SampleBytes(400, 4, 25);
  r.unixTime = kNewest;
  return r;
}

// The two units of one WKL-732: illuminance/UV first, temperature/humidity
// second; the second holds three newer samples (data ids 0xFFFE and 0x0001).
inline void Wkl732Pair(Remote& first, Remote& second) {
  auto block = [](uint8_t a, uint8_t b, uint16_t dataId, uint8_t unit, uint16_t bytes) {
    Bytes p(128, 0);
    PutU16(p, 0, 600);
    PutU16(p, 12, 30);
    PutU16(p, 30, bytes);
    PutU16(p, 34, dataId);
    PutU32(p, 36, IdOf(96, 0x0732));
    p[42] = a;
    p[43] = b;
    PutText(p, 52, Ansi(L"温室"));
    p[60] = unit;
    return p;
  };
  first = Remote{};
  first.prm = block(73, 85, 0xFFFE, 3, 40);
  PutU16(first.prm, 20, 0xEEEE);
  PutU16(first.prm, 22, 0x2000);
  PutU16(first.prm, 71, 0x3000);  // cumulative illuminance limit
  PutU16(first.prm, 117, 4321);
  PutU16(first.prm, 119, 1234);
  for (int i = 0; i < 10; ++i) {
    const Bytes lx = SampleBytes(uint16_t(0x1000 + i), 1), uv = SampleBytes(uint16_t(0x0100 + i), 1);
    first.data.insert(first.data.end(), lx.begin(), lx.end());
    first.data.insert(first.data.end(), uv.begin(), uv.end());
  }
  first.unixTime = kNewest;
  second = Remote{};
  second.prm = block(13, 209, 0x0001, 4, 52);
  PutU16(second.prm, 20, 0xF060);
  PutU16(second.prm, 22, 1350);
  PutU16(second.prm, 25, 300);
  PutU16(second.prm, 27, 800);
  for (int i = 0; i < 13; ++i) {
    const Bytes t = SampleBytes(uint16_t(1200 + i), 1), h = SampleBytes(uint16_t(1500 + i), 1);
    second.data.insert(second.data.end(), t.begin(), t.end());
    second.data.insert(second.data.end(), h.begin(), h.end());
  }
  second.unixTime = kNewest + 1800;
}

// The two units of one WKL-730: CO2 first (data id 100, six samples), then
// temperature and humidity (data id 98, eight samples): the CO2 unit loses its
// newest two samples, the other unit its oldest four.
inline void Wkl730Pair(Remote& first, Remote& second) {
  first = Wkl730Co2Remote();
  PutU16(first.prm, 30, 12);
  first.data = SampleBytes(400, 6, 25);
  second = first;
  second.prm[42] = 13;
  second.prm[43] = 208;
  second.prm[60] = 2;
  PutU16(second.prm, 20, 1000);
  PutU16(second.prm, 22, 1300);
  PutU16(second.prm, 25, 0xEEEE);
  PutU16(second.prm, 27, 800);
  PutU16(second.prm, 30, 32);
  PutU16(second.prm, 34, 98);
  second.data.clear();
  for (int i = 0; i < 8; ++i) {
    const Bytes t = SampleBytes(uint16_t(1200 + i), 1), h = SampleBytes(uint16_t(500 + i), 1);
    second.data.insert(second.data.end(), t.begin(), t.end());
    second.data.insert(second.data.end(), h.begin(), h.end());
  }
  second.unixTime = kNewest - 600;
}

inline WKL732USB Wkl732Usb() {
  WKL732USB u;
  Bytes& t = u.recTbl;
  PutU16(t, 0, 120);
  PutU32(t, 12, 60);
  PutU16(t, 18, 0xEEEE);
  PutU16(t, 20, 0x2400);
  PutU16(t, 23, 100);
  PutU16(t, 25, 100);  // equal: both off
  PutU16(t, 28, 1100);
  PutU16(t, 30, 11000);
  PutU16(t, 33, 200);
  PutU16(t, 35, 700);
  PutU16(t, 37, 0x1234);
  PutU16(t, 39, 0);
  PutU32(t, 45, IdOf(96, 0x7321));
  t[50] = 73;
  t[51] = 85;
  t[52] = 13;
  t[53] = 208;
  PutU16(t, 56, 9);
  PutU16(t, 58, 5 * 8);
  PutText(t, 136, Ansi(L"展示室"));
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 5; ++i) u.data[k].push_back(uint16_t(0x1000 * (k + 1) + i));
  u.data[4] = {777};
  u.data[5] = {888};
  u.lastUnixTime = kNewest;
  return u;
}

inline WKL730USB Wkl730Usb() {
  WKL730USB u;
  Bytes& t = u.recTbl;
  PutU16(t, 0, 60);
  PutU16(t, 18, 0xF000);
  PutU16(t, 20, 2000);
  PutU16(t, 23, 1100);
  PutU16(t, 25, 1300);
  PutU16(t, 28, 0xEEEE);
  PutU16(t, 30, 700);
  PutU32(t, 45, IdOf(98, 0x0003));
  t[50] = 66;
  t[51] = 13;
  t[52] = 208;
  PutU16(t, 56, 321);
  PutU16(t, 58, 4 * 6);
  PutText(t, 136, Ansi(L"事務所"));
  u.data[0] = {450, 460, 470, 480};
  u.data[1] = {1210, 1215, 1220, 1225};
  u.data[2] = {1450, 1460, 1470, 1480};
  u.lastUnixTime = kNewest;
  return u;
}

inline KL2 Kl2() {
  KL2 k;
  PutU16(k.prm, 0, 60);
  PutU16(k.prm, 26, 12);
  PutU16(k.prm, 30, 20);
  PutU32(k.prm, 36, IdOf(22, 0x0022));
  k.data = SampleBytes(1050, 10, 2);
  k.unixTime = kNewest;
  k.name = L"冷蔵庫A";
  return k;
}

inline KL366W Kl366w() {
  KL366W k;
  k.id = int32_t(IdOf(56, 0x0366));
  k.name = Ansi(L"ﾛｶﾞｰ1");
  k.ch1Name = Ansi(L"温度");
  k.ch2Name = Ansi(L"湿度");
  PutU32(k.prm, 6, uint32_t(kNewest));
  PutU16(k.prm, 20, 600);
  PutU16(k.prm, 22, 44);
  k.prm[26] = 13;
  k.prm[27] = 0x03;
  PutU16(k.prm, 28, 1000);
  PutU16(k.prm, 30, 1350);
  k.prm[32] = 208;
  k.prm[33] = 0x02;
  PutU16(k.prm, 34, 100);
  PutU16(k.prm, 36, 900);
  for (int i = 0; i < 3; ++i) {
    const Bytes a = SampleBytes(uint16_t(1200 + i), 1), b = SampleBytes(uint16_t(1600 + i), 1);
    k.data.insert(k.data.end(), a.begin(), a.end());
    k.data.insert(k.data.end(), b.begin(), b.end());
  }
  return k;
}

inline KL3Ui Kl32Ui() {
  KL3Ui u;
  u.id = int32_t(IdOf(5, 0x0032));
  Bytes& t = u.recTbl;
  PutU16(t, 0, 10);
  PutU16(t, 18, 0xEEEE);
  PutU16(t, 20, 0x3000);
  PutU16(t, 28, 0xF060);
  PutU16(t, 30, 1400);
  PutU16(t, 37, 99);
  t[50] = 73;
  t[51] = 85;
  t[52] = 14;
  t[53] = 209;
  PutU16(t, 56, 3);
  PutText(t, 64, Ansi(L"照度"));
  PutText(t, 80, Ansi(L"紫外線"));
  PutText(t, 96, Ansi(L"温度"));
  PutText(t, 112, Ansi(L"湿度"));
  PutText(t, 146, Ansi(L"第2"));
  PutText(t, 128, Ansi(L"倉庫"));
  for (int k = 0; k < 4; ++k) u.data[k] = SampleBytes(uint16_t(0x0400 * (k + 1)), 3);
  u.data[4] = {0x11};
  u.data[5] = {0x22};
  u.lastUnixTime = kNewest;
  return u;
}

inline KL3wfUSB Kl3wfHeader() {
  KL3wfUSB k;
  k.id = int32_t(IdOf(9, 0x0009));
  k.groupName = Ansi(L"第1工場");
  k.name = Ansi(L"ライン1");
  k.ch1Name = Ansi(L"温度");
  k.ch2Name = "Ch2";
  k.ch1UpperEnable = 1;
  k.ch1Upper = 1400;
  k.ch1Lower = 900;
  k.ch2LowerEnable = 1;
  k.ch2Lower = 1000;
  PutU16(k.recTbl, 0, 30);
  PutU16(k.recTbl, 10, 17);
  k.recTbl[32] = 14;
  k.recTbl[33] = 13;
  k.ch1 = {1100, 1101, 1102, 1103};
  k.ch2 = {1200, 1201, 1202, 1203};
  k.lastUnixTime = kNewest;
  return k;
}

// A KL34A read over USB: the 128-byte record table instead of the header.
inline KL3wfUSB Kl3aTable() {
  KL3wfUSB k;
  k.id = int32_t(IdOf(29, 0x0A34));
  k.name = Ansi(L"冷凍庫");
  k.groupName = Ansi(L"本社");
  k.ch1Name = Ansi(L"温度");
  k.ch2Name = Ansi(L"温度2");
  k.ch1LowerEnable = 1;
  k.ch1Lower = 0xF830;
  k.ch2UpperEnable = 1;
  k.ch2Upper = 0xFC18;
  k.recTbl.assign(128, 0);
  PutU16(k.recTbl, 0, 300);
  k.recTbl[30] = 14;
  k.recTbl[31] = 13;
  PutU32(k.recTbl, 60, uint32_t(k.id));
  PutU32(k.recTbl, 108, 0x00020007);
  k.ch1 = {0xF900, 0xF901, 0xF902};
  k.ch2 = {0xFD00, 0xFD01, 0xFD02};
  k.lastUnixTime = kNewest;
  return k;
}

}  // namespace qvfl_test
