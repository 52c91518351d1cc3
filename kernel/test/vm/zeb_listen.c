/*
 * User-space side of the zeb test in a real kernel: registers as zeb's
 * listener, has the zeb_probe module register descriptors, checks the
 * chunks zeb sends, answers with a chunked reply and checks what the
 * probe's receive buffer gathered. Every finding goes to standard output
 * as a "zeb-listen:" line; the last one is "zeb-listen: PASS" or
 * "zeb-listen: FAILED <n>".
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs as one straight sequence over a netlink socket, while the probe module is commanded and
   inspected through its parameter files. put_msg builds messages, nl_send delivers them, and
   expect_ack and expect_transfer read and judge what comes back. Failed checks are counted and the
   run goes on; the count decides the exit status. Order matters: registration comes before the
   first command, the sequence returned by a transfer is reused in the replies, and expected
   messages must be read before the next step, because they arrive on the same socket. */
#define PARAMS "/sys/module/zeb_probe/parameters/"
#define NL_HDRLEN 16u
#define ZEB_HDRLEN 16u
#define DATA_OFF (NL_HDRLEN + ZEB_HDRLEN)
/* Rounds up to a multiple of 4: 33 becomes 36 and 484 stays 484. */
#define ALIGN4(n) (((n) + 3u) & ~3u)

/* Same layout as the kernel side, host byte order. */
struct zeb_hdr {
	/* Two 32-bit and four 16-bit fields fill 16 bytes without gaps, which ZEB_HDRLEN and the plain
	   memcpy calls depend on. */
	uint32_t id;
	uint32_t state;
	uint16_t send_len;
	uint16_t recv_len;
	uint16_t chunk_len;
	uint16_t chunk_off;
};

/* Not shared across the fork: the child counts in its own copy and reports through its exit
   status. */
static int fails;
static int nl;

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static void say(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	fputs("zeb-listen: ", stdout);
	vprintf(fmt, ap);
	fputc('\n', stdout);
	/* Flushing each line leaves nothing buffered at the fork, which the child could print a second
	   time, and nothing to lose when it ends with _exit. */
	fflush(stdout);
	va_end(ap);
}

/* Reports and carries on, so code that needs the checked data must test again and return by
   itself. The text of the condition becomes part of a format string and must not contain a percent
   sign. */
#define CHECK(cond, ...)                                   \
	do {                                               \
		if (!(cond)) {                             \
			fails++;                           \
			say("FAIL line %d: " #cond, __LINE__); \
			say(__VA_ARGS__);                  \
		}                                          \
	} while (0)

static uint8_t send_pattern(unsigned int i, uint32_t id)
{
	/* 251 does not divide 1024, so data taken from the wrong chunk shows: index 1024 gives 1024 %
	   251 = 20, not 0, and with id 7 that is 20 ^ 7 = 19. */
	return (uint8_t)((i % 251) ^ (id & 0xff));
}

static uint8_t reply_pattern(unsigned int i)
{
	return (uint8_t)((i * 7 + 3) % 253);
}

static int write_param(const char *name, const char *text)
{
	char path[128];
	int fd, ok;

	snprintf(path, sizeof(path), PARAMS "%s", name);
	fd = open(path, O_WRONLY);
	if (fd < 0)
		return -1;
	/* The command has to go out in a single write, so a short count is treated as failure. */
	ok = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
	close(fd);
	return ok ? 0 : -1;
}

static int read_param(const char *name, char *buf, size_t size)
{
	char path[128];
	ssize_t n;
	int fd;

	snprintf(path, sizeof(path), PARAMS "%s", name);
	fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	/* One byte is held back for the terminator, because the callers parse the result as a string. */
	n = read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		return -1;
	buf[n] = '\0';
	return (int)n;
}

struct slot_status {
	unsigned int id, stamp, state, send_len, recv_len;
	int result;
};

static int slot_status(int slot, struct slot_status *st)
{
	char buf[1024], *line;
	int s;

	if (read_param("status", buf, sizeof(buf)) < 0)
		return -1;
	for (line = strtok(buf, "\n"); line; line = strtok(NULL, "\n")) {
		/* Needs all seven fields and the right slot number. st is filled before the slot is
		   compared, so after a return of -1 it may hold another slot's values. */
		if (sscanf(line, "slot %d id %u stamp %u state %u send_len %u recv_len %u result %d",
			   &s, &st->id, &st->stamp, &st->state, &st->send_len,
			   &st->recv_len, &st->result) == 7 && s == slot)
			return 0;
	}
	return -1;
}

/* Appends one message to buf at *len; returns where it starts. */
static size_t put_msg(uint8_t *buf, size_t *len, uint32_t seq, uint16_t flags,
		      uint32_t state, uint16_t recv_len, uint16_t chunk_off,
		      const uint8_t *data, uint16_t chunk_len)
{
	size_t at = *len;
	struct nlmsghdr nlh = {
		.nlmsg_len = DATA_OFF + chunk_len,
		.nlmsg_type = 0,
		.nlmsg_flags = flags,
		.nlmsg_seq = seq,
		.nlmsg_pid = (uint32_t)getpid(),
	};
	/* The id stays 0 because a reply finds its descriptor by sequence number alone. */
	struct zeb_hdr h = {
		.id = 0, .state = state, .send_len = 0, .recv_len = recv_len,
		.chunk_len = chunk_len, .chunk_off = chunk_off,
	};

	/* Clears the padded size first, so the up to three bytes after the data are zero. The caller
	   must provide room for that size. */
	memset(buf + at, 0, ALIGN4(nlh.nlmsg_len));
	memcpy(buf + at, &nlh, sizeof(nlh));
	memcpy(buf + at + NL_HDRLEN, &h, sizeof(h));
	/* Messages without data pass a null pointer, which must not reach memcpy. */
	if (chunk_len)
		memcpy(buf + at + DATA_OFF, data, chunk_len);
	*len = at + ALIGN4(nlh.nlmsg_len);
	return at;
}

static int nl_send(const uint8_t *buf, size_t len)
{
	/* Port 0 addresses the kernel. */
	struct sockaddr_nl to = { .nl_family = AF_NETLINK, .nl_pid = 0 };

	return sendto(nl, buf, len, 0, (struct sockaddr *)&to, sizeof(to)) ==
	       (ssize_t)len ? 0 : -1;
}

static ssize_t nl_recv(uint8_t *buf, size_t size)
{
	/* After the receive timeout this gives -1, so a missing message becomes a failed check and not
	   a hang. */
	return recv(nl, buf, size, 0);
}

/* Reads one acknowledgement and checks its error and sequence. */
static void expect_ack(uint32_t seq, int err, const char *what)
{
	uint8_t buf[4096];
	ssize_t n = nl_recv(buf, sizeof(buf));
	struct nlmsghdr *nlh = (struct nlmsghdr *)buf;
	struct nlmsgerr *e = NLMSG_DATA(nlh);

	CHECK(n >= (ssize_t)NLMSG_LENGTH(sizeof(*e)), "%s: no acknowledgement (%zd, %s)",
	      what, n, strerror(errno));
	/* CHECK does not return, and the fields below would come from bytes that were not received. */
	if (n < (ssize_t)NLMSG_LENGTH(sizeof(*e)))
		return;
	CHECK(nlh->nlmsg_type == NLMSG_ERROR, "%s: type %u", what, nlh->nlmsg_type);
	CHECK(e->error == err, "%s: ack error %d, want %d", what, e->error, err);
	/* An acknowledgement quotes the header it answers, and that copy holds the sequence we sent. */
	CHECK(e->msg.nlmsg_seq == seq, "%s: ack seq %u, want %u", what,
	      e->msg.nlmsg_seq, seq);
	say("ack %s error %d", what, e->error);
}

/* Receives the chunks of one transfer of len bytes; returns their sequence. */
static uint32_t expect_transfer(unsigned int len, uint32_t id, uint32_t first_state)
{
	unsigned int off = 0, chunks = 0;
	uint32_t seq = 0;
	uint8_t buf[4096];

	do {
		ssize_t n = nl_recv(buf, sizeof(buf));
		struct nlmsghdr *nlh = (struct nlmsghdr *)buf;
		struct zeb_hdr h;
		/* For 2500 bytes this gives 1024, 1024 and 452, with states 2, 2 and 3. Exactly 1024 left
		   already counts as the last chunk. */
		unsigned int want_len = len - off > 1024 ? 1024 : len - off;
		uint32_t want_state = len - off > 1024 ? 2 : 3;
		unsigned int i, bad = 0;

		/* An empty transfer keeps the descriptor's state, except that 2 becomes 3; first_state has
		   no effect on other lengths. */
		if (len == 0)
			want_state = first_state == 2 ? 3 : first_state;
		CHECK(n >= (ssize_t)DATA_OFF, "chunk %u missing (%zd, %s)", chunks, n,
		      strerror(errno));
		if (n < (ssize_t)DATA_OFF)
			return seq;
		memcpy(&h, buf + NL_HDRLEN, sizeof(h));
		if (chunks == 0)
			seq = nlh->nlmsg_seq;
		CHECK(n == (ssize_t)ALIGN4(DATA_OFF + want_len), "datagram %zd bytes", n);
		CHECK(nlh->nlmsg_len == DATA_OFF + want_len, "nlmsg_len %u", nlh->nlmsg_len);
		CHECK(nlh->nlmsg_type == 0 && nlh->nlmsg_flags == 0, "type %u flags %u",
		      nlh->nlmsg_type, nlh->nlmsg_flags);
		CHECK(nlh->nlmsg_seq == seq, "seq %u, first chunk had %u", nlh->nlmsg_seq, seq);
		CHECK(nlh->nlmsg_pid == (uint32_t)getpid(), "pid %u", nlh->nlmsg_pid);
		CHECK(h.id == id && h.send_len == len, "id %u send_len %u", h.id, h.send_len);
		CHECK(h.state == want_state, "state %u, want %u", h.state, want_state);
		CHECK(h.chunk_len == want_len && h.chunk_off == off, "chunk %u at %u",
		      h.chunk_len, h.chunk_off);
		/* Limited by the bytes received as well as by the claimed length, so a wrong chunk_len
		   cannot lead the loop past the datagram. */
		for (i = 0; i < h.chunk_len && DATA_OFF + i < (unsigned int)n; i++)
			bad += buf[DATA_OFF + i] != send_pattern(off + i, id);
		for (i = DATA_OFF + h.chunk_len; i < (unsigned int)n; i++)
			bad += buf[i] != 0;
		CHECK(bad == 0, "%u wrong data or padding bytes", bad);
		say("chunk seq=%u state=%u off=%u len=%u data=%s", nlh->nlmsg_seq,
		    h.state, h.chunk_off, h.chunk_len, bad ? "bad" : "ok");
		/* An empty chunk counts as one byte so that the loop moves on: with len 0 it ends after
		   one message. The limit of 70 lies above the 64 chunks that 65535 bytes need. */
		off += h.chunk_len ? h.chunk_len : 1;
		chunks++;
	} while (off < len && chunks < 70);
	return seq;
}

static double uptime(void)
{
	double up = -1;
	FILE *f = fopen("/proc/uptime", "r");

	if (f) {
		if (fscanf(f, "%lf", &up) != 1)
			up = -1;
		fclose(f);
	}
	return up;
}

int main(void)
{
	struct sockaddr_nl me = { .nl_family = AF_NETLINK };
	struct timeval tv = { .tv_sec = 5 };
	static uint8_t reply[1500], buf[8192];
	/* Must hold the dump of the receive buffer: 3001 characters and a terminator. */
	char hex[4096];
	struct slot_status st;
	size_t len;
	uint32_t seq;
	unsigned int i, bad;

	setvbuf(stdout, NULL, _IOLBF, 0);
	nl = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
	/* The kernel side sends to the port of whoever registered, and expect_transfer compares
	   nlmsg_pid with getpid(), so the socket is bound to that number. */
	me.nl_pid = (uint32_t)getpid();
	if (nl < 0 || bind(nl, (struct sockaddr *)&me, sizeof(me)) < 0 ||
	    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0) {
		say("FAILED socket: %s", strerror(errno));
		return 1;
	}

	/* Register: state 0, a sequence number that matches nothing. */
	len = 0;
	put_msg(buf, &len, 0x5a5a5a5a, NLM_F_ACK, 0, 0, 0, NULL, 0);
	CHECK(nl_send(buf, len) == 0, "register: %s", strerror(errno));
	expect_ack(0x5a5a5a5a, 0, "register");
	say("registered pid %d", getpid());

	/*
	 * A process without CAP_NET_ADMIN cannot take the channel: its state-0
	 * message is answered -EPERM, and the transfers below still reach us.
	 */
	{
		pid_t child = fork();
		int status = 0;

		if (child == 0) {
			struct sockaddr_nl other = { .nl_family = AF_NETLINK };

			close(nl);
			/* Dropping the user id comes before opening the new socket, so that the socket belongs
			   to the unprivileged user from the start. */
			if (setuid(65534) != 0) {
				say("FAIL setuid: %s", strerror(errno));
				_exit(1);
			}
			nl = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
			/* The child needs its own port, as the parent's is still bound. */
			other.nl_pid = (uint32_t)getpid();
			if (nl < 0 || bind(nl, (struct sockaddr *)&other, sizeof(other)) < 0 ||
			    setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) < 0) {
				say("FAIL unprivileged socket: %s", strerror(errno));
				_exit(1);
			}
			len = 0;
			put_msg(buf, &len, 0x6b6b6b6b, NLM_F_ACK, 0, 0, 0, NULL, 0);
			CHECK(nl_send(buf, len) == 0, "unprivileged register: %s", strerror(errno));
			expect_ack(0x6b6b6b6b, -EPERM, "unprivileged register");
			if (fails == 0)
				say("unprivileged listener refused");
			/* Leaves at once, so that the child does not run on into the parent's remaining steps. */
			_exit(fails ? 1 : 0);
		}
		CHECK(child > 0 && waitpid(child, &status, 0) == child &&
		      WIFEXITED(status) && WEXITSTATUS(status) == 0,
		      "unprivileged child: status %d", status);
	}

	/* 2500 bytes go out as 1024, 1024 and 452. */
	CHECK(write_param("cmd", "add 0 2500 7") == 0, "add: %s", strerror(errno));
	/* The command names slot 0, 2500 bytes and id 7; the last two are what the chunks must show. */
	seq = expect_transfer(2500, 7, 2);
	CHECK(slot_status(0, &st) == 0 && st.result == 0 && st.stamp == seq,
	      "slot 0 after add: result %d stamp %u", st.result, st.stamp);

	/* Chunked reply of 1500 bytes: two messages in one datagram, then one. */
	for (i = 0; i < sizeof(reply); i++)
		reply[i] = reply_pattern(i);
	len = 0;
	/* The three chunks cover 0 to 599, 600 to 1199 and 1200 to 1499. They share the transfer's
	   sequence, since that is what leads them to slot 0. */
	put_msg(buf, &len, seq, NLM_F_ACK, 2, 1500, 0, reply, 600);
	put_msg(buf, &len, seq, NLM_F_ACK, 2, 1500, 600, reply + 600, 600);
	CHECK(nl_send(buf, len) == 0, "reply 1: %s", strerror(errno));
	/* Two messages in one datagram still bring two acknowledgements. Both have to be read here, or
	   the next step would take the second for its own. */
	expect_ack(seq, 0, "reply chunk 0+600");
	expect_ack(seq, 0, "reply chunk 600+600");
	len = 0;
	put_msg(buf, &len, seq, NLM_F_ACK, 3, 1500, 1200, reply + 1200, 300);
	CHECK(nl_send(buf, len) == 0, "reply 2: %s", strerror(errno));
	expect_ack(seq, 0, "reply chunk 1200+300");
	say("reply sent 1500 bytes in 3 chunks");

	/* A chunk beyond the receive buffer is refused and changes nothing. */
	len = 0;
	/* 1400 + 200 = 1600 goes past 1500. It carries state 2, so the state of 3 checked next shows
	   that the refused message did not change it. */
	put_msg(buf, &len, seq, NLM_F_ACK, 2, 1500, 1400, reply, 200);
	CHECK(nl_send(buf, len) == 0, "bad chunk: %s", strerror(errno));
	expect_ack(seq, -EINVAL, "chunk 1400+200 beyond 1500");

	CHECK(slot_status(0, &st) == 0 && st.state == 3 && st.recv_len == 1500,
	      "slot 0 after reply: state %u recv_len %u", st.state, st.recv_len);
	/* Two hex digits for each of the 1500 bytes make 3000, and one more character ends the dump. */
	CHECK(read_param("recv", hex, sizeof(hex)) == 3001, "recv dump length");
	for (i = 0, bad = 0; i < sizeof(reply); i++) {
		unsigned int v = 0;

		if (sscanf(hex + 2 * i, "%2x", &v) != 1 || v != reply[i])
			bad++;
	}
	CHECK(bad == 0, "%u bytes of the receive buffer differ", bad);
	say("receive buffer %u bytes state %u %s", st.recv_len, st.state,
	    bad ? "differ" : "match");

	/* A descriptor without data: one message of 32 bytes, state 2 -> 3. */
	CHECK(write_param("cmd", "add 1 0 9 2") == 0, "add empty: %s", strerror(errno));
	/* The command gave slot 1, length 0, id 9 and initial state 2, so one message with state 3 is
	   due. */
	expect_transfer(0, 9, 2);
	CHECK(slot_status(1, &st) == 0 && st.state == 3 && st.result == 0,
	      "slot 1: state %u result %d", st.state, st.result);

	/* Notify sends again under a new stamp. */
	CHECK(write_param("cmd", "notify 0") == 0, "notify: %s", strerror(errno));
	expect_transfer(2500, 7, 2);

	/* Delete, then delete again: 12. */
	CHECK(write_param("cmd", "del 0") == 0, "del: %s", strerror(errno));
	CHECK(slot_status(0, &st) == 0 && st.result == 0, "del result %d", st.result);
	/* A leading '-' stands for a missing receive buffer. */
	CHECK(read_param("recv", hex, sizeof(hex)) > 0 && hex[0] == '-',
	      "receive buffer still there after del");
	CHECK(write_param("cmd", "del 0") == 0, "del again: %s", strerror(errno));
	/* The write itself succeeds the second time too; the refusal shows up in the slot's result. */
	CHECK(slot_status(0, &st) == 0 && st.result == 12, "second del result %d",
	      st.result);
	say("delete %s", st.result == 12 ? "ok" : "wrong");

	say("result at uptime %.2f s", uptime());
	if (fails) {
		say("FAILED %d", fails);
		return 1;
	}
	say("PASS");
	return 0;
}
