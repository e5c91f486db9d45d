<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>kestrel::ui::AboutDialog</name>
    <message>
        <source>About Kestrelink</source>
        <translation>Kestrelink について</translation>
    </message>
    <message>
        <source>Kestrelink version %1</source>
        <translation>Kestrelink バージョン %1</translation>
    </message>
    <message>
        <source>Sends and receives files over a serial line with ZMODEM.</source>
        <translation>シリアル回線で ZMODEM によりファイルを送受信します。</translation>
    </message>
    <message>
        <source>Distributed under the terms of the license that comes with it.</source>
        <translation>添付のライセンスの条件のもとで配布されています。</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::CommandRow</name>
    <message>
        <source>Receive files</source>
        <translation>ファイルの受信</translation>
    </message>
    <message>
        <source>Send files</source>
        <translation>ファイルの送信</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::MainWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>ファイル(&amp;F)</translation>
    </message>
    <message>
        <source>File</source>
        <translation>ファイル</translation>
    </message>
    <message>
        <source>&amp;Send files...</source>
        <translation>ファイルの送信(&amp;S)...</translation>
    </message>
    <message>
        <source>Send files</source>
        <translation>ファイルの送信</translation>
    </message>
    <message>
        <source>&amp;Receive files...</source>
        <translation>ファイルの受信(&amp;R)...</translation>
    </message>
    <message>
        <source>Receive files</source>
        <translation>ファイルの受信</translation>
    </message>
    <message>
        <source>Select &amp;All</source>
        <translation>すべて選択(&amp;A)</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>すべて選択</translation>
    </message>
    <message>
        <source>Re&amp;fresh</source>
        <translation>最新の情報に更新(&amp;F)</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>最新の情報に更新</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>終了(&amp;Q)</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>&amp;Options</source>
        <translation>オプション(&amp;O)</translation>
    </message>
    <message>
        <source>Options</source>
        <translation>オプション</translation>
    </message>
    <message>
        <source>&amp;Serial line settings...</source>
        <translation>シリアル回線の設定(&amp;S)...</translation>
    </message>
    <message>
        <source>Serial line settings</source>
        <translation>シリアル回線の設定</translation>
    </message>
    <message>
        <source>&amp;ZMODEM options...</source>
        <translation>ZMODEM オプション(&amp;Z)...</translation>
    </message>
    <message>
        <source>ZMODEM options</source>
        <translation>ZMODEM オプション</translation>
    </message>
    <message>
        <source>&amp;Partner software...</source>
        <translation>相手先ソフトの選択(&amp;P)...</translation>
    </message>
    <message>
        <source>Partner software</source>
        <translation>相手先ソフトの選択</translation>
    </message>
    <message>
        <source>&amp;Kanji code conversion...</source>
        <translation>漢字コード変換(&amp;K)...</translation>
    </message>
    <message>
        <source>Kanji code conversion</source>
        <translation>漢字コード変換</translation>
    </message>
    <message>
        <source>Receive &amp;automatically</source>
        <translation>自動受信(&amp;A)</translation>
    </message>
    <message>
        <source>Receive automatically</source>
        <translation>自動受信</translation>
    </message>
    <message>
        <source>Res&amp;ume interrupted files</source>
        <translation>中断したファイルの再開(&amp;U)</translation>
    </message>
    <message>
        <source>Resume interrupted files</source>
        <translation>中断したファイルの再開</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>ヘルプ(&amp;H)</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>ヘルプ</translation>
    </message>
    <message>
        <source>Transfer &amp;log</source>
        <translation>転送ログ(&amp;L)</translation>
    </message>
    <message>
        <source>Transfer log</source>
        <translation>転送ログ</translation>
    </message>
    <message>
        <source>&amp;About Kestrelink</source>
        <translation>Kestrelink について(&amp;A)</translation>
    </message>
    <message>
        <source>About Kestrelink</source>
        <translation>Kestrelink について</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::PortFailureDialog</name>
    <message>
        <source>The serial device is not there: the adapter may be unplugged, or the name is wrong.</source>
        <translation>シリアルデバイスがありません。アダプタが外れているか、名前が違っています。</translation>
    </message>
    <message>
        <source>You may not use the serial device. On Debian, serial devices belong to the group &quot;dialout&quot;: add yourself to it, then log out and in again.</source>
        <translation>シリアルデバイスを使う権限がありません。Debian ではシリアルデバイスは "dialout" グループのものです。このグループに自分を加え、ログインし直してください。</translation>
    </message>
    <message>
        <source>The serial device is in use by another program.</source>
        <translation>シリアルデバイスは他のプログラムが使用中です。</translation>
    </message>
    <message>
        <source>The chosen file is not a serial device.</source>
        <translation>選んだファイルはシリアルデバイスではありません。</translation>
    </message>
    <message>
        <source>The serial device could not be opened.</source>
        <translation>シリアルデバイスを開けませんでした。</translation>
    </message>
    <message>
        <source>Serial line not available</source>
        <translation>シリアル回線が使えません</translation>
    </message>
    <message>
        <source>Choose the device of the serial line and try again.</source>
        <translation>シリアル回線のデバイスを選んで、もう一度試してください。</translation>
    </message>
    <message>
        <source>Try again</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>終了</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::TransferDialog</name>
    <message>
        <source>Receive files</source>
        <translation>ファイルの受信</translation>
    </message>
    <message>
        <source>Send files</source>
        <translation>ファイルの送信</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::ZmodemOptionsDialog</name>
    <message>
        <source>When receiving</source>
        <translation>受信時</translation>
    </message>
</context>
</TS>
