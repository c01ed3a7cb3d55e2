/*
 * Records calls that may come from the socket's own threads so that a test thread can check them.
 * The recording callbacks go through add(), which changes a public list, counter or the title
 * under one mutex and then wakes waiters. A test blocks in waitFor() on a condition over those
 * members, evaluated under the same mutex. hasLine() and countEvents() take no lock themselves, so
 * they belong inside such a condition or under a lock the test already holds.
 */
#pragma once
// A socket owner that records what its socket reports, for the socket tests;
// waits are on conditions with a generous deadline.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/my_socket.h"

struct SockTestEvent {
    uint32_t message = 0;
    uintptr_t word = 0;
    intptr_t value = 0;
};

class SockTestOwner : public SocketOwner {
  public:
    void onSocketData(std::span<const uint8_t> bytes) override {
        add([&] { data.emplace_back(bytes.begin(), bytes.end()); });
    }
    void onClientData(int id, std::span<const uint8_t> frame) override {
        add([&] { clientData.emplace_back(id, std::vector<uint8_t>(frame.begin(), frame.end())); });
    }
    void onRemoteRequest(int id, std::span<const uint8_t> d, int subCode) override {
        add([&] { longs.push_back({id, subCode, std::vector<uint8_t>(d.begin(), d.end())}); });
    }
    void onUdpAnswer(const UdpAnswerRecord& r) override {
        add([&] {
            answers.push_back(r);
            // The address is kept for comparing which record object was passed; nothing here keeps
            // that object alive, so read the contents from the copy in answers.
            answerSlots.push_back(&r);
        });
    }
    void onClientsChanged() override {
        add([&] { ++clientsChanged; });
    }
    void onLinkChange(bool up) override {
        add([&] { links.push_back(up); });
    }
    void postSocketMessage(uint32_t m, uintptr_t w, intptr_t v) override {
        add([&] { events.push_back({m, w, v}); });
    }
    void printSocketLine(const std::string& text, uint32_t colour) override {
        add([&] { lines.push_back({text, colour}); });
    }
    void setSocketTitle(const std::string& t) override {
        add([&] { title = t; });
    }
    int displayMode() const override { return mode; }

    // Waits (up to 20 s) until `done` holds under the lock.
    bool waitFor(const std::function<bool()>& done) {
        // The condition runs with this non-recursive mutex held, so it must not lock it again. On
        // timeout the result is the condition's last value.
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), done);
    }
    bool hasLine(const std::string& text) {
        for (const auto& l : lines)
            if (l.first == text) return true;
        return false;
    }
    int countEvents(uint32_t m) {
        int n = 0;
        for (const auto& e : events)
            n += e.message == m ? 1 : 0;
        return n;
    }

    struct Long {
        int id;
        int subCode;
        std::vector<uint8_t> data;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::pair<int, std::vector<uint8_t>>> clientData;
    std::vector<Long> longs;
    std::vector<UdpAnswerRecord> answers;
    std::vector<const UdpAnswerRecord*> answerSlots;
    std::vector<bool> links;
    std::vector<SockTestEvent> events;
    std::vector<std::pair<std::string, uint32_t>> lines;
    std::string title;
    int clientsChanged = 0;
    int mode = 0;

  private:
    void add(const std::function<void()>& f) {
        {
            // The inner scope releases the mutex before notify_all(), so a woken waiter can take
            // it at once.
            std::lock_guard lock(mutex);
            f();
        }
        cv.notify_all();
    }
};
