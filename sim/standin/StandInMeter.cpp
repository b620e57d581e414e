/*
 * Builds simulated meters from option strings and carries bytes between the bus and each meter's
 * MeterModel. Deliver turns one complete message into the meter's next reply, and TakeOutput hands
 * that reply out in pieces, stopping early at a stop byte. CallLog and Failures each guard their
 * list with their own mutex, so callers need no outer lock for them. Escape renders raw bytes
 * readably for the call log.
 */
#include "sim/standin/StandInMeter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "sim/SimText.h"

namespace standin {

// Options are 'key=value' items separated by ';', for example 'model=13;speed=100;silent'. Empty
// items are skipped. stepped, noterm and silent ignore any value. An unknown key or a bad value
// returns null with the reason in why.
std::shared_ptr<Meter> MakeMeter(const std::string& options, std::string* why) {
    qmsim::MeterOptions o;
    auto meter = std::make_shared<Meter>();
    std::stringstream in(options);
    std::string item;
    while (std::getline(in, item, ';')) {
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        if (key.empty()) continue;
        if (key == "model") {
            const auto code = qmsim::ModelCodeFromText(value);
            if (!code) {
                if (why) *why = "unknown model " + value;
                return nullptr;
            }
            o.modelCode = *code;
        } else if (key == "speed") {
            if (!qmsim::ParseDouble(value, o.speed) || o.speed <= 0) {
                if (why) *why = "bad speed " + value;
                return nullptr;
            }
        } else if (key == "stepped") {
            o.stepped = true;
        } else if (key == "serial") {
            o.serial = value;
        } else if (key == "idn") {
            o.idnText = value;
        } else if (key == "noterm") {
            meter->noTerminator = true;
        } else if (key == "silent") {
            meter->silent = true;
        } else {
            if (why) *why = "unknown option " + key;
            return nullptr;
        }
    }
    meter->model = std::make_shared<qmsim::MeterModel>(o);
    return meter;
}

void Deliver(Meter& m, const std::string& message) {
    const qmsim::Response r = m.model->Process(message);
    if (r.kind == qmsim::Response::Kind::Drop) {
        m.gone = true;
        return;
    }
    // Only a Reply produces output. A silent meter still processes commands, so its state changes,
    // but a read of it times out.
    if (r.kind != qmsim::Response::Kind::Reply || m.silent) return;
    // Assignment, not append: an earlier unread reply is discarded.
    m.output = r.text;
    if (!m.noTerminator) m.output += '\n';
    m.outputEnds = !m.noTerminator;
}

size_t TakeOutput(Meter& m, char* buf, size_t size, int stop, bool* ended) {
    size_t n = std::min(size, m.output.size());
    if (stop >= 0 && stop <= 255) {
        const size_t at = m.output.find(static_cast<char>(stop));
        // at + 1 keeps the stop byte in the buffer. For example, output 'OK\n' with stop '\n' and
        // room for 10 gives n = 3.
        if (at != std::string::npos && at < n) n = at + 1;
    }
    std::memcpy(buf, m.output.data(), n);
    const bool byStop = n > 0 && stop >= 0 && stop <= 255 && buf[n - 1] == static_cast<char>(stop);
    m.output.erase(0, n);
    *ended = byStop || (m.output.empty() && n > 0 && m.outputEnds);
    return n;
}

void CallLog::Add(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
}

int CallLog::Copy(char* buf, int size) {
    std::lock_guard<std::mutex> g(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    // As in gpibsim_Transcript, the copy is cut to fit, but the full length is returned.
    if (buf != nullptr && size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", all.c_str());
    return static_cast<int>(all.size());
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    lines_.clear();
}

void Failures::FailNext(const std::string& routine, int code) {
    std::lock_guard<std::mutex> g(mu_);
    due_.emplace_back(routine, code);
}

bool Failures::Take(const std::string& routine, int* code) {
    std::lock_guard<std::mutex> g(mu_);
    // The earliest queued failure for the routine is taken first, so two FailNext calls make its
    // next two calls fail in order.
    for (auto it = due_.begin(); it != due_.end(); ++it) {
        if (it->first == routine) {
            *code = it->second;
            due_.erase(it);
            return true;
        }
    }
    return false;
}

void Failures::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    due_.clear();
}

std::string Escape(const char* data, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out;
}

void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace standin
