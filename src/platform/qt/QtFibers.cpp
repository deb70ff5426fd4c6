// QtFibers: ucontext stacks switched in and out around Qt's event loop.
#include "QtFibers.h"

#include <QCoreApplication>
#include <QEvent>

#include <ucontext.h>

#if defined(__SANITIZE_ADDRESS__)
#define FLASHKIT_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLASHKIT_ASAN_FIBERS 1
#endif
#endif
#ifdef FLASHKIT_ASAN_FIBERS
#include <sanitizer/common_interface_defs.h>
#endif

struct QtFibersMain {
    ucontext_t context{};
    const void* stackBottom = nullptr;
    size_t stackSize = 0;
};

namespace {

// Enough for a transfer, its boxes and the Qt calls under them; the pages a fiber never touches
// are never committed.
constexpr size_t kStackBytes = 1024 * 1024;

QtFibers* g_starting = nullptr;

// AddressSanitizer must be told about every switch of stacks, or it takes the other stack's
// frames for overflows.
void StartSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom,
                 [[maybe_unused]] size_t size) {
#ifdef FLASHKIT_ASAN_FIBERS
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void FinishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] size_t* size) {
#ifdef FLASHKIT_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
}

} // namespace

/// One fiber: its stack, its saved context and the loop its routine waits in.
class QtFiber : public Fiber, public EventLoop {
public:
    explicit QtFiber(QtFibers& owner) : m_owner(owner) {}

    EventLoop& Loop() override { return *this; }
    void Start(std::function<void()> work) override {
        if (m_state != State::New || !work)
            return;
        m_work = std::move(work);
        m_stack = std::make_unique<char[]>(kStackBytes);
        getcontext(&m_context);
        m_context.uc_stack.ss_sp = m_stack.get();
        m_context.uc_stack.ss_size = kStackBytes;
        m_context.uc_link = nullptr;
        makecontext(&m_context, &QtFiber::Entry, 0);
        m_state = State::Waiting;
        m_deadlineMs = 0;
        m_owner.Plan();
    }
    bool Finished() const override { return m_state == State::Finished; }
    void Hold(bool held) override {
        m_held = held;
        if (!held)
            m_owner.Plan();
    }

    void Yield() override { Wait(0); }
    void WaitForEvents(int timeoutMs) override { Wait(qMax(0, timeoutMs)); }
    std::unique_ptr<Timer> CreateTimer(int intervalMs) override {
        return m_outside.CreateTimer(intervalMs);
    }

private:
    friend class QtFibers;
    enum class State { New, Waiting, Running, Finished };

    void Wait(int timeoutMs) {
        // The wait belongs to whichever routine runs (a Cancel's fiber waits through the loop of
        // the line it stops).
        QtFiber* running = m_owner.m_current;
        if (!running) {
            // Called outside every routine (from an event handler): nest as an ordinary wait
            // does; the rounds go on inside it.
            if (timeoutMs == 0)
                m_outside.Yield();
            else
                m_outside.WaitForEvents(timeoutMs);
            return;
        }
        m_owner.Suspend(*running, m_owner.m_clock.elapsed() + timeoutMs);
    }

    static void Entry() {
        QtFibers& owner = *g_starting;
        QtFiber& self = *owner.m_current;
        FinishSwitch(nullptr, &owner.m_main->stackBottom, &owner.m_main->stackSize);
        try {
            self.m_work();
        } catch (...) {
            // Nothing may unwind into another stack; the routine's own record says what failed.
        }
        self.m_state = State::Finished;
        StartSwitch(nullptr, owner.m_main->stackBottom, owner.m_main->stackSize);
        setcontext(&owner.m_main->context);
    }

    QtFibers& m_owner;
    QtEventLoop m_outside;
    std::function<void()> m_work;
    std::unique_ptr<char[]> m_stack;
    ucontext_t m_context{};
    void* m_fakeStack = nullptr;
    State m_state = State::New;
    bool m_held = false;
    qint64 m_deadlineMs = 0;
};

QtFibers::QtFibers() : m_main(std::make_unique<QtFibersMain>()) {
    m_clock.start();
    m_round.setSingleShot(true);
    m_round.setInterval(0);
    m_deadline.setSingleShot(true);
    connect(&m_round, &QTimer::timeout, this, [this] { Round(); });
    connect(&m_deadline, &QTimer::timeout, this, [this] { Round(); });
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

QtFibers::~QtFibers() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

Fiber& QtFibers::Create() {
    m_fibers.push_back(std::make_unique<QtFiber>(*this));
    return *m_fibers.back();
}

bool QtFibers::AllFinished() const {
    for (const auto& fiber : m_fibers)
        if (fiber->m_state == QtFiber::State::Waiting || fiber->m_state == QtFiber::State::Running)
            return false;
    return true;
}

bool QtFibers::eventFilter(QObject* watched, QEvent* event) {
    // Something happened that a waiting routine may be waiting for: give each a look once the
    // event has been handled. Our own timers are no news.
    if (watched != &m_round && watched != &m_deadline && event->type() != QEvent::DeferredDelete &&
        !m_round.isActive() && !AllFinished())
        m_round.start();
    return false;
}

void QtFibers::Round() {
    if (m_inRound)
        return;
    m_inRound = true;
    // By index: a routine may create fibers (a Cancel) while it runs.
    for (size_t i = 0; i < m_fibers.size(); ++i) {
        QtFiber& fiber = *m_fibers[i];
        if (fiber.m_state == QtFiber::State::Waiting && !fiber.m_held)
            Resume(fiber);
    }
    m_inRound = false;
    Plan();
}

void QtFibers::Plan() {
    qint64 earliest = -1;
    for (const auto& fiber : m_fibers)
        if (fiber->m_state == QtFiber::State::Waiting && !fiber->m_held &&
            (earliest < 0 || fiber->m_deadlineMs < earliest))
            earliest = fiber->m_deadlineMs;
    if (earliest < 0) {
        m_deadline.stop();
        return;
    }
    const qint64 in = earliest - m_clock.elapsed();
    if (in <= 0) {
        m_deadline.stop();
        if (!m_round.isActive())
            m_round.start();
    } else {
        m_deadline.start(int(qMin<qint64>(in, 60'000)));
    }
}

void QtFibers::Resume(QtFiber& fiber) {
    QtFiber* outer = m_current;
    m_current = &fiber;
    fiber.m_state = QtFiber::State::Running;
    void* fake = nullptr;
    g_starting = this;
    StartSwitch(&fake, fiber.m_stack.get(), kStackBytes);
    swapcontext(&m_main->context, &fiber.m_context);
    FinishSwitch(fake, nullptr, nullptr);
    m_current = outer;
    if (fiber.m_state == QtFiber::State::Finished)
        fiber.m_stack.reset();
}

void QtFibers::Suspend(QtFiber& fiber, qint64 deadlineMs) {
    fiber.m_state = QtFiber::State::Waiting;
    fiber.m_deadlineMs = deadlineMs;
    StartSwitch(&fiber.m_fakeStack, m_main->stackBottom, m_main->stackSize);
    swapcontext(&fiber.m_context, &m_main->context);
    FinishSwitch(fiber.m_fakeStack, &m_main->stackBottom, &m_main->stackSize);
}
