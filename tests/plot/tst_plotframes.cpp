/*
 * Checks FrameDecoder, which finds declared binary frames in a byte stream and passes their field
 * values to a PlotRecorder sink as names and text rows. Each frame is a start sequence, an
 * optional length byte, typed fields in either byte order and an optional checksum. The decoder
 * counts good frames, bad frames and bytes passed over, and after a bad frame it resumes the
 * search from that frame's second byte. Declaration builds the tests' declarations and Decode
 * feeds one decoder in pieces. Further tests check field names, declaration limits and the JSON
 * form of a declaration.
 */
#include "common/plotrecorder.h"
#include "plot/framedecoder.h"
#include "transfer/checksums.h"

#include <QJsonDocument>
#include <QTest>

Q_DECLARE_METATYPE(FrameFieldType)
Q_DECLARE_METATYPE(FrameChecksum)

namespace {

// Only start, fields and checksum are set here; tests change the length-byte and checksum options
// afterwards.
FrameDeclaration Declaration(const QByteArray& start, const QList<FrameField>& fields,
                             FrameChecksum checksum = FrameChecksum::None) {
    FrameDeclaration declaration;
    declaration.start = start;
    declaration.fields = fields;
    declaration.checksum = checksum;
    return declaration;
}

// Nine uint8 fields, the bytes of "123456789" in the frames below: the input every checksum
// catalogue gives its check value for.
QList<FrameField> NineBytes() {
    // These are default fields; the rows below show each one reading a single byte as an unsigned
    // number.
    return QList<FrameField>(9, FrameField{});
}

struct Decoded {
    PlotRecorder sink;
    FrameCounts counts;
};

// Feeds one decoder the input split at each offset in `cuts`, then the rest. The offsets must rise
// and stay within the input, and each piece gets time 0.
Decoded Decode(const FrameDeclaration& declaration, const QByteArray& input,
               const QList<qsizetype>& cuts = {}) {
    Decoded decoded;
    FrameDecoder decoder(declaration);
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        decoder.feed(QByteArrayView(input).sliced(from, cut - from), 0, decoded.sink);
        from = cut;
    }
    decoder.feed(QByteArrayView(input).sliced(from), 0, decoded.sink);
    // Counts are read after the last piece, so they cover the whole input.
    decoded.counts = decoder.counts();
    return decoded;
}

} // namespace

class TestPlotFrames : public QObject {
    Q_OBJECT
private slots:
    void fieldTypes_data() {
        QTest::addColumn<FrameFieldType>("type");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("value");
        using T = FrameFieldType;
        QTest::newRow("int8") << T::Int8 << false << QByteArray("\xFE") << "-2";
        QTest::newRow("uint8") << T::UInt8 << false << QByteArray("\xFE") << "254";
        QTest::newRow("int16 LE") << T::Int16 << false << QByteArray("\xFE\xFF") << "-2";
        QTest::newRow("int16 BE") << T::Int16 << true << QByteArray("\xFF\xFE") << "-2";
        QTest::newRow("int16 BE positive") << T::Int16 << true << QByteArray("\x12\x34") << "4660";
        QTest::newRow("uint16 LE") << T::UInt16 << false << QByteArray("\x34\x12") << "4660";
        QTest::newRow("uint16 BE") << T::UInt16 << true << QByteArray("\xFF\xFE") << "65534";
        QTest::newRow("int32 LE") << T::Int32 << false << QByteArray("\x00\x00\x00\x80", 4)
                                  << "-2147483648";
        QTest::newRow("int32 BE") << T::Int32 << true << QByteArray("\x00\x01\x02\x03", 4)
                                  << "66051";
        QTest::newRow("uint32 LE")
            << T::UInt32 << false << QByteArray("\x03\x02\x01\x00", 4) << "66051";
        QTest::newRow("uint32 BE")
            << T::UInt32 << true << QByteArray("\xFF\xFF\xFF\xFE") << "4294967294";
        QTest::newRow("float32 LE")
            << T::Float32 << false << QByteArray("\x00\x00\xC0\xBF", 4) << "-1.5";
        // The expected text is a double at 15 significant digits, built with the same
        // QString::number call the row is compared against.
        QTest::newRow("float32 BE") << T::Float32 << true << QByteArray("\x40\x49\x0F\xDB")
                                    << QString::number(double(3.14159274101257324), 'g', 15);
        QTest::newRow("float64 LE")
            << T::Float64 << false << QByteArray("\x00\x00\x00\x00\x00\x00\x02\xC0", 8) << "-2.25";
        QTest::newRow("float64 BE")
            << T::Float64 << true << QByteArray("\x3F\xF8\x00\x00\x00\x00\x00\x00", 8) << "1.5";
        // NaN and infinity give an empty field rather than a number.
        QTest::newRow("float32 NaN is no value")
            << T::Float32 << false << QByteArray("\x00\x00\xC0\x7F", 4) << "";
        QTest::newRow("float64 infinity is no value")
            << T::Float64 << true << QByteArray("\x7F\xF0\x00\x00\x00\x00\x00\x00", 8) << "";
    }
    // Each field type in each byte order, between two one-byte fields that must stay in place.
    void fieldTypes() {
        QFETCH(FrameFieldType, type);
        QFETCH(bool, bigEndian);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, value);
        // Checks the table itself: each row's bytes must be exactly the type's size.
        QCOMPARE(bytes.size(), FrameFieldSize(type));
        const FrameDeclaration declaration =
            Declaration("\xA5", {FrameField{"a", FrameFieldType::UInt8, false},
                                 FrameField{"b", type, bigEndian},
                                 FrameField{"c", FrameFieldType::Int8, false}});
        // The frame is the start byte, 7 for a, the field's bytes, then 9 for c. A wrong size for
        // b would move the 9 out of place.
        const Decoded decoded = Decode(declaration, "\xA5\x07" + bytes + "\x09");
        QCOMPARE(decoded.sink.names, (QStringList{"a", "b", "c"}));
        QCOMPARE(decoded.sink.rows, QStringList{"7," + value + ",9"});
    }

    void checksums_data() {
        QTest::addColumn<FrameChecksum>("kind");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<bool>("coversStart");
        QTest::addColumn<QByteArray>("checksum");
        using C = FrameChecksum;
        // The catalogue's check values over "123456789".
        QTest::newRow("sum8") << C::Sum8 << false << false << QByteArray("\xDD");
        QTest::newRow("xor8") << C::Xor8 << false << false << QByteArray("\x31");
        QTest::newRow("crc16 BE") << C::Crc16 << true << false << QByteArray("\x29\xB1");
        QTest::newRow("crc16 LE") << C::Crc16 << false << false << QByteArray("\xB1\x29");
        QTest::newRow("crc32 LE") << C::Crc32 << false << false << QByteArray("\x26\x39\xF4\xCB");
        QTest::newRow("crc32 BE") << C::Crc32 << true << false << QByteArray("\xCB\xF4\x39\x26");
        // The same over the start byte "~" as well.
        QTest::newRow("sum8 with start") << C::Sum8 << false << true << QByteArray("\x5B");
        QTest::newRow("xor8 with start") << C::Xor8 << false << true << QByteArray("\x4F");
        // This value is computed with 0xFFFF as the starting value and written high byte first.
        const quint16 crc16 = Crc16("~123456789", 0xFFFF);
        QTest::newRow("crc16 with start")
            << C::Crc16 << true << true
            << QByteArray().append(char(crc16 >> 8)).append(char(crc16));
    }
    // A frame with its checksum is read; with any one bit of the checksum or the payload
    // wrong it is counted bad and gives no row.
    void checksums() {
        QFETCH(FrameChecksum, kind);
        QFETCH(bool, bigEndian);
        QFETCH(bool, coversStart);
        QFETCH(QByteArray, checksum);
        FrameDeclaration declaration = Declaration("~", NineBytes(), kind);
        declaration.checksumBigEndian = bigEndian;
        declaration.checksumCoversStart = coversStart;
        const QByteArray frame = "~123456789" + checksum;

        const Decoded good = Decode(declaration, frame);
        QCOMPARE(good.sink.rows, QStringList{"49,50,51,52,53,54,55,56,57"});
        // The three counts read as good frames, bad frames and bytes passed over.
        QVERIFY(good.counts == (FrameCounts{1, 0, 0}));

        // The start byte at index 0 is left alone, because breaking it would hide the frame rather
        // than make it bad. Each other byte has each of its 8 bits flipped in turn.
        for (qsizetype at = 1; at < frame.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray broken = frame;
                broken[at] = char(broken[at] ^ (1 << bit));
                const Decoded bad = Decode(declaration, broken);
                // Every flip must be caught, giving no row and exactly one bad frame.
                if (!bad.sink.rows.isEmpty() || bad.counts.badFrames != 1)
                    QFAIL(
                        qPrintable(QStringLiteral("byte %1 bit %2 went unseen").arg(at).arg(bit)));
            }
        }
    }

    // After a bad frame the search goes on from its second byte, so a frame that begins inside
    // it is found; bytes between frames are counted.
    void resync() {
        const FrameDeclaration declaration = Declaration(
            "\xAA\x55", {FrameField{"x", FrameFieldType::UInt16, true}}, FrameChecksum::Sum8);
        // Sum8 here covers the payload only, so 0x01 + 0x02 = 0x03. x reads big-endian as 0x0102 =
        // 258.
        const QByteArray good1("\xAA\x55\x01\x02\x03", 5);
        const QByteArray good2("\xAA\x55\x00\x10\x10", 5);
        // A bad frame whose bytes after the start hold the start of a good one.
        const QByteArray badThenGood("\xAA\x55\xAA\x55\x00\x10\x10", 7);
        // The lone \xAA is followed by another \xAA, not \x55, so no frame starts there.
        const QByteArray input = "\x55\xAA junk" + good1 + badThenGood + "\xAA" + good2;
        const Decoded decoded = Decode(declaration, input);
        QCOMPARE(decoded.sink.rows, (QStringList{"258", "16", "16"}));
        // "\x55\xAA junk" 7, the bad frame's first two bytes, the lone "\xAA".
        QVERIFY(decoded.counts == (FrameCounts{3, 1, 10}));
    }

    void lengthByte_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("row");
        // With length 3, a is 1 and b reads little-endian as 0x0302 = 770.
        QTest::newRow("as declared") << QByteArray("\x7E\x03\x01\x02\x03") << "1,770";
        QTest::newRow("short: the field that does not fit has no value")
            << QByteArray("\x7E\x02\x01\x02") << "1,";
        QTest::newRow("empty") << QByteArray("\x7E\x00", 2) << ",";
        // With length 5, the two 0x7E bytes lie inside the payload and are not taken as a start.
        QTest::newRow("long: the bytes beyond are passed over")
            << QByteArray("\x7E\x05\x01\x02\x03\x7E\x7E") << "1,770";
    }
    // With a length byte, the checksum covers it; the payload is as long as it says.
    void lengthByte() {
        QFETCH(QByteArray, frame);
        FrameDeclaration declaration = Declaration("\x7E",
                                                   {FrameField{"a", FrameFieldType::UInt8, false},
                                                    FrameField{"b", FrameFieldType::UInt16, false}},
                                                   FrameChecksum::Xor8);
        declaration.lengthByte = true;
        char x = 0;
        // XOR from index 1 takes in the length byte and the payload, but not the start.
        for (qsizetype i = 1; i < frame.size(); ++i)
            x = char(x ^ frame[i]);
        // A second frame of length 1 follows. It is found only if the first one ends where its
        // length says, and it gives "9,".
        const Decoded decoded = Decode(declaration, frame + x + "\x7E\x01\x09" + char(0x01 ^ 0x09));
        QFETCH(QString, row);
        QCOMPARE(decoded.sink.rows, (QStringList{row, "9,"}));
        QCOMPARE(decoded.counts.badFrames, 0);
    }

    // However the bytes are cut into pieces, the rows and counts are those of one piece.
    void piecesGiveTheSame() {
        FrameDeclaration declaration = Declaration("\xAA\x55",
                                                   {FrameField{"x", FrameFieldType::Int16, false},
                                                    FrameField{"y", FrameFieldType::Float32, true}},
                                                   FrameChecksum::Crc16);
        declaration.lengthByte = true;
        // Builds a frame from the length byte, the payload and a CRC16 over both. The CRC goes low
        // byte first because checksumBigEndian is left false.
        const auto frame = [](const QByteArray& payload) {
            const QByteArray covered = char(payload.size()) + payload;
            const quint16 crc = Crc16(covered, 0xFFFF);
            return "\xAA\x55" + covered + char(crc) + char(crc >> 8);
        };
        // x reads little-endian and y big-endian, giving -1 and 1.5.
        const QByteArray good = frame(QByteArray("\xFF\xFF\x3F\xC0\x00\x00", 6));
        QByteArray bad = frame(QByteArray("\x01\x00", 2));
        // The flipped checksum bit makes this the only bad frame.
        bad[bad.size() - 1] = char(bad.back() ^ 1);
        // The input holds a stray \xAA, junk, a frame that fills only x, and a bare start at the
        // end that gives no row.
        const QByteArray input =
            "\xAA" + good + bad + "zz\xAA" + frame(QByteArray("\x02\x00", 2)) + good + "\xAA\x55";
        const Decoded whole = Decode(declaration, input);
        QCOMPARE(whole.sink.rows, (QStringList{"-1,1.5", "2,", "-1,1.5"}));
        QCOMPARE(whole.counts.badFrames, 1);

        // Each pair of cuts splits the input into three pieces, some of them empty. The second cut
        // moves in steps of 3 to keep the number of decodes down.
        for (qsizetype cut = 0; cut <= input.size(); ++cut) {
            for (qsizetype second = cut; second <= input.size(); second += 3) {
                const Decoded pieces = Decode(declaration, input, {cut, second});
                QCOMPARE(pieces.sink.rows, whole.sink.rows);
                QVERIFY(pieces.counts == whole.counts);
            }
        }
    }

    // Unnamed fields are named by their place; channels come with the first good frame.
    void channelNames() {
        const FrameDeclaration declaration = Declaration(
            "S", {FrameField{}, FrameField{"b", FrameFieldType::UInt8, false}, FrameField{}});
        PlotRecorder sink;
        FrameDecoder decoder(declaration);
        // No frame has been found yet, so no channels are announced.
        decoder.feed("xyz", 0, sink);
        QVERIFY(sink.names.isEmpty());
        decoder.feed("S123S456", 0, sink);
        // Unnamed fields take their 1-based place as a name.
        QCOMPARE(sink.names, (QStringList{"1", "b", "3"}));
        QCOMPARE(sink.rows, (QStringList{"49,50,51", "52,53,54"}));
    }

    void problems_data() {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<int>("fields");
        QTest::addColumn<bool>("valid");
        QTest::newRow("fine") << QByteArray("\x00", 1) << 1 << true;
        // A declaration is valid with a start of 1 to kMaxFrameStartBytes bytes and 1 to 64
        // fields.
        QTest::newRow("no start") << QByteArray() << 1 << false;
        QTest::newRow("longest start") << QByteArray(kMaxFrameStartBytes, 'S') << 64 << true;
        QTest::newRow("start too long") << QByteArray(kMaxFrameStartBytes + 1, 'S') << 1 << false;
        QTest::newRow("no fields") << QByteArray("S") << 0 << false;
        QTest::newRow("too many fields") << QByteArray("S") << 65 << false;
    }
    // A declaration with a problem says so, and its decoder reads nothing.
    void problems() {
        QFETCH(QByteArray, start);
        QFETCH(int, fields);
        QFETCH(bool, valid);
        const FrameDeclaration declaration =
            Declaration(start, QList<FrameField>(fields, FrameField{}));
        QCOMPARE(FrameDeclarationProblem(declaration).isEmpty(), valid);
        FrameDecoder decoder(declaration);
        QCOMPARE(decoder.isValid(), valid);
        PlotRecorder sink;
        // The declaration's start followed by 200 'S' bytes is enough for a frame of any field
        // count here, so a valid decoder must give rows.
        decoder.feed(QByteArray(200, 'S').prepend(start), 0, sink);
        QCOMPARE(sink.rows.isEmpty(), !valid);
    }

    // A declaration goes to JSON and back unchanged, through its text too.
    void jsonRoundTrip() {
        FrameDeclaration declaration;
        // The start includes a zero byte, and the JSON holds it as lower-case hex.
        declaration.start = QByteArray("\x00\xFF\x7E", 3);
        declaration.lengthByte = true;
        declaration.checksum = FrameChecksum::Crc32;
        declaration.checksumBigEndian = true;
        declaration.checksumCoversStart = true;
        // Every field type up to Float64 is included, with byte orders alternating.
        for (int t = 0; t <= int(FrameFieldType::Float64); ++t) {
            declaration.fields.append(
                FrameField{QStringLiteral("f%1").arg(t), FrameFieldType(t), t % 2 == 0});
        }
        const QJsonObject json = FrameDeclarationToJson(declaration);
        QCOMPARE(json.value("start").toString(), "00ff7e");
        QVERIFY(FrameDeclarationFromJson(json) == declaration);
        const QByteArray text = QJsonDocument(json).toJson();
        QVERIFY(FrameDeclarationFromJson(QJsonDocument::fromJson(text).object()) == declaration);
        // Each checksum kind is round-tripped on its own.
        for (int c = 0; c <= int(FrameChecksum::Crc32); ++c) {
            FrameDeclaration other = declaration;
            other.checksum = FrameChecksum(c);
            QVERIFY(FrameDeclarationFromJson(FrameDeclarationToJson(other)) == other);
        }
    }

    // Bad values are passed over one by one; a field without a known type is left out.
    void jsonWithBadValues() {
        const QJsonObject json =
            QJsonDocument::fromJson(R"({"start": "7g", "lengthByte": 1, "checksum": "md5",
                "checksumBigEndian": true, "extra": [1],
                "fields": [{"name": "a", "type": "int16", "bigEndian": "yes"}, 5,
                           {"name": "b", "type": "int64"}, {"type": "float32", "name": 7},
                           {"name": "c"}]})")
                .object();
        const FrameDeclaration declaration = FrameDeclarationFromJson(json);
        QVERIFY(declaration.start.isEmpty());
        // A number 1 is not taken as true.
        QCOMPARE(declaration.lengthByte, false);
        QCOMPARE(declaration.checksum, FrameChecksum::None);
        QCOMPARE(declaration.checksumBigEndian, true);
        QCOMPARE(declaration.fields.size(), 2);
        // The string "yes" for bigEndian falls back to false, but the field is kept. The 5, the
        // int64 field and the field without a type are dropped.
        QVERIFY(declaration.fields[0] == (FrameField{"a", FrameFieldType::Int16, false}));
        // A non-string name leaves the name empty and keeps the field.
        QVERIFY(declaration.fields[1] == (FrameField{"", FrameFieldType::Float32, false}));
        // An empty object gives a default declaration.
        QVERIFY(FrameDeclarationFromJson(QJsonObject()) == FrameDeclaration());
    }
};

QTEST_APPLESS_MAIN(TestPlotFrames)
#include "tst_plotframes.moc"
