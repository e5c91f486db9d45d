<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>kestrel::FileWords</name>
    <message>
        <source>cannot be read</source>
        <translation>読めません</translation>
    </message>
    <message>
        <source>is a folder</source>
        <translation>フォルダーです</translation>
    </message>
    <message>
        <source>was skipped by the receiver</source>
        <translation>受信側がスキップしました</translation>
    </message>
    <message>
        <source>changed while it was being sent</source>
        <translation>送信中に変更されました</translation>
    </message>
    <message>
        <source>is too large to send (4 GiB or more)</source>
        <translation>大きすぎて送れません (4 GiB 以上)</translation>
    </message>
    <message>
        <source>has a name too long to announce whole</source>
        <translation>名前が長すぎて送れません</translation>
    </message>
    <message>
        <source>not sent: XMODEM carries one file</source>
        <translation>送信していません: XMODEM で送れるのは 1 ファイルだけです</translation>
    </message>
    <message>
        <source>was asked for from byte {}, past its end ({} bytes)</source>
        <translation>末尾 ({1} バイト) を越えた {0} バイト目から求められました</translation>
    </message>
    <message>
        <source>has no name to send it under</source>
        <translation>送るための名前がありません</translation>
    </message>
    <message>
        <source>has a NUL byte in its name</source>
        <translation>名前に NUL バイトがあります</translation>
    </message>
    <message>
        <source>has a name of dots only, which names a folder to the receiver</source>
        <translation>名前がドットだけで、受信側ではフォルダーを指します</translation>
    </message>
    <message>
        <source>has a &apos;/&apos; in its name, which the receiver would take for a folder separator</source>
        <translation>名前に '/' があり、受信側ではフォルダーの区切りになります</translation>
    </message>
    <message>
        <source>would reach the receiver with a &apos;\&apos; or &apos;/&apos; in its name (a folder separator there)</source>
        <translation>受信側に届く名前に '\' か '/' (そこではフォルダーの区切り) が入ります</translation>
    </message>
    <message>
        <source>has &apos;{}&apos; in its name, which has no form in {}</source>
        <translation>名前の '{0}' は {1} で表せません</translation>
    </message>
    <message>
        <source>has no name left in {}</source>
        <translation>{} では名前が残りません</translation>
    </message>
    <message>
        <source>not a file name</source>
        <translation>ファイル名ではありません</translation>
    </message>
    <message>
        <source>name too long for the file system</source>
        <translation>名前がファイルシステムには長すぎます</translation>
    </message>
    <message>
        <source>a folder of that name is in the way</source>
        <translation>同じ名前のフォルダーがあります</translation>
    </message>
    <message>
        <source>a link of that name is in the way</source>
        <translation>同じ名前のリンクがあります</translation>
    </message>
    <message>
        <source>something other than a file has that name</source>
        <translation>同じ名前のファイル以外のものがあります</translation>
    </message>
    <message>
        <source>the name cannot be used here</source>
        <translation>この名前はここでは使えません</translation>
    </message>
    <message>
        <source>being received by another transfer</source>
        <translation>別の転送が受信中です</translation>
    </message>
    <message>
        <source>cannot create a temporary file</source>
        <translation>一時ファイルを作れません</translation>
    </message>
    <message>
        <source>cannot open {}</source>
        <translation>{} を開けません</translation>
    </message>
    <message>
        <source>the file to append to cannot be read</source>
        <translation>追加先のファイルを読めません</translation>
    </message>
    <message>
        <source>the sender went on to another file</source>
        <translation>送信側が次のファイルに移りました</translation>
    </message>
    <message>
        <source>a file of that name is here</source>
        <translation>同じ名前のファイルがあります</translation>
    </message>
    <message>
        <source>replaced the file that was here</source>
        <translation>あったファイルを置き換えました</translation>
    </message>
    <message>
        <source>appended to the file that was here</source>
        <translation>あったファイルに追加しました</translation>
    </message>
    <message>
        <source>stored as {} beside the file that is there</source>
        <translation>あるファイルの隣に {} として保存しました</translation>
    </message>
    <message>
        <source>it came while the file arrived</source>
        <translation>受信中に同じ名前のファイルができました</translation>
    </message>
    <message>
        <source>the rule for existing files: replace</source>
        <translation>既存ファイルの規則: 置き換える</translation>
    </message>
    <message>
        <source>the rule for existing files: keep both</source>
        <translation>既存ファイルの規則: 両方残す</translation>
    </message>
    <message>
        <source>the rule for existing files: skip</source>
        <translation>既存ファイルの規則: スキップする</translation>
    </message>
    <message>
        <source>as answered</source>
        <translation>答えのとおり</translation>
    </message>
    <message>
        <source>the sender asked to replace it</source>
        <translation>送信側が置き換えを求めました</translation>
    </message>
    <message>
        <source>the sender asked to append to it</source>
        <translation>送信側が追加を求めました</translation>
    </message>
    <message>
        <source>the sender asked to keep the file that is here</source>
        <translation>送信側があるファイルを残すよう求めました</translation>
    </message>
    <message>
        <source>the sender&apos;s file is newer</source>
        <translation>送信側のファイルのほうが新しい</translation>
    </message>
    <message>
        <source>the sender&apos;s file is longer</source>
        <translation>送信側のファイルのほうが長い</translation>
    </message>
    <message>
        <source>the sender&apos;s file differs</source>
        <translation>送信側のファイルが違います</translation>
    </message>
    <message>
        <source>Cannot replace {}</source>
        <translation>{} を置き換えられません</translation>
    </message>
    <message>
        <source>Cannot rename to {}</source>
        <translation>{} に名前を変えられません</translation>
    </message>
    <message>
        <source>Cannot store beside {}</source>
        <translation>{} の隣に保存できません</translation>
    </message>
    <message>
        <source>No free name beside {}</source>
        <translation>{} の隣に空いている名前がありません</translation>
    </message>
    <message>
        <source>the data is in {}</source>
        <translation>データは {} にあります</translation>
    </message>
    <message>
        <source>Disk full: {}</source>
        <translation>ディスクがいっぱいです: {}</translation>
    </message>
    <message>
        <source>Write error: {}</source>
        <translation>書き込みエラー: {}</translation>
    </message>
    <message>
        <source>Cannot set the time of {}</source>
        <translation>{} の時刻を設定できません</translation>
    </message>
    <message>
        <source>Cannot set attributes of {}</source>
        <translation>{} の属性を設定できません</translation>
    </message>
    <message>
        <source>the sender stopped answering at byte {} of {}</source>
        <translation>{1} の {0} バイト目で送信側が応答しなくなりました</translation>
    </message>
    <message>
        <source>too many errors on the line at byte {} of {}</source>
        <translation>{1} の {0} バイト目で回線のエラーが多すぎました</translation>
    </message>
    <message>
        <source>{}: the sender&apos;s blocks are too long (more than {} bytes)</source>
        <translation>{0}: 送信側のブロックが長すぎます ({1} バイトを超えています)</translation>
    </message>
    <message>
        <source>{}: the sender sent more than twice its announced size ({} bytes)</source>
        <translation>{0}: 送信側が知らせたサイズ ({1} バイト) の 2 倍を超えて送りました</translation>
    </message>
    <message>
        <source>{} was replaced during the transfer: {} not stored</source>
        <translation>転送中に {0} が置き換えられました: {1} は保存していません</translation>
    </message>
</context>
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
        <source>Copyright (c) 2026 The Kestrelink developers.
Free software under the MIT License: you may use, copy, change and pass it on; it comes without any warranty.</source>
        <translation>Copyright (c) 2026 The Kestrelink developers.
MIT License のもとで配布されるフリーソフトウェアです。使用・複製・改変・再配布は自由ですが、保証は一切ありません。</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::AutoReceiveQuestion</name>
    <message>
        <source>Receive files?</source>
        <translation>ファイルを受信しますか?</translation>
    </message>
    <message>
        <source>The partner wants to send files. Receive them into %1?</source>
        <translation>相手がファイルを送ろうとしています。%1 に受信しますか?</translation>
    </message>
    <message>
        <source>Don&apos;t ask again for this port</source>
        <translation>このポートでは次から確認しない</translation>
    </message>
    <message>
        <source>Don&apos;t ask again for %1</source>
        <translation>%1 では次から確認しない</translation>
    </message>
    <message>
        <source>&amp;Receive</source>
        <translation>受信する(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Don&apos;t receive</source>
        <translation>受信しない(&amp;D)</translation>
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
    <name>kestrel::ui::Dialogs</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::ExistingFileDialog</name>
    <message>
        <source>File already exists</source>
        <translation>同じ名前のファイルがあります</translation>
    </message>
    <message>
        <source>A file named “%1” is already in %2.</source>
        <translation>%2 には「%1」という名前のファイルがすでにあります。</translation>
    </message>
    <message>
        <source>The file there: %1.</source>
        <translation>既存のファイル: %1</translation>
    </message>
    <message>
        <source>The file received: %1.</source>
        <translation>受信するファイル: %1</translation>
    </message>
    <message>
        <source>The file sent: %1.</source>
        <translation>送信するファイル: %1</translation>
    </message>
    <message>
        <source>Do the same for the rest of this batch</source>
        <translation>この一括転送の残りのファイルにも同じようにする</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>置き換える(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Keep both</source>
        <translation>両方残す(&amp;K)</translation>
    </message>
    <message>
        <source>&amp;Skip</source>
        <translation>スキップ(&amp;S)</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::FileList</name>
    <message>
        <source>Name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>サイズ</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>日付</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>開く</translation>
    </message>
    <message>
        <source>Show in folder</source>
        <translation>フォルダーで表示</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::FileTypes</name>
    <message>
        <source>FileType &lt;Default&gt;</source>
        <translation>ファイル形式 &lt;既定&gt;</translation>
    </message>
    <message>
        <source>FileType &lt;Text&gt;</source>
        <translation>ファイル形式 &lt;テキスト&gt;</translation>
    </message>
    <message>
        <source>FileType &lt;Binary&gt;</source>
        <translation>ファイル形式 &lt;バイナリ&gt;</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::FolderTree</name>
    <message>
        <source>Desktop</source>
        <translation>デスクトップ</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::GuiFrontEnd</name>
    <message>
        <source>it is no longer there (deleted or moved?)</source>
        <translation>フォルダーがもうありません (削除または移動されましたか?)</translation>
    </message>
    <message>
        <source>permission denied: you may not open it</source>
        <translation>アクセス権がありません: 開くことは許可されていません</translation>
    </message>
    <message>
        <source>its links lead round in a circle</source>
        <translation>リンクが循環しています</translation>
    </message>
    <message>
        <source>the system refused to list it</source>
        <translation>システムが一覧を拒否しました</translation>
    </message>
    <message>
        <source>The folder %1 cannot be opened: %2.</source>
        <translation>フォルダー %1 を開けません: %2。</translation>
    </message>
    <message>
        <source>Folder cannot be opened</source>
        <translation>フォルダーを開けません</translation>
    </message>
    <message>
        <source>Serial line not available</source>
        <translation>シリアル回線が使えません</translation>
    </message>
    <message>
        <source>Setting refused</source>
        <translation>設定できません</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::KanjiConversionDialog</name>
    <message>
        <source>Kanji char code conversion (JP)</source>
        <translation>漢字コード変換 (JP)</translation>
    </message>
    <message>
        <source>Shift JIS</source>
        <translation>シフトJIS</translation>
    </message>
    <message>
        <source>EUC (jp)</source>
        <translation>EUC (jp)</translation>
    </message>
    <message>
        <source>UTF-8 (no conversion)</source>
        <translation>UTF-8 (変換しない)</translation>
    </message>
    <message>
        <source>Convert the contents of text files</source>
        <translation>ファイルの内容を変換する</translation>
    </message>
    <message>
        <source>Kanji code conversion when sending and receiving</source>
        <translation>送受信での漢字コード変換の設定</translation>
    </message>
    <message>
        <source>Kanji code of the partner&apos;s file names</source>
        <translation>相手先のファイル名の漢字コード</translation>
    </message>
    <message>
        <source>Kanji code of text at the partner</source>
        <translation>相手先の漢字コード</translation>
    </message>
    <message>
        <source>Kanji code of text on this computer</source>
        <translation>このマシンの漢字コード</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::KestrelinkApp</name>
    <message>
        <source>kestrelink: partner device: %1</source>
        <translation>kestrelink: 相手側のデバイス: %1</translation>
    </message>
    <message>
        <source>kestrelink: the settings could not be saved to %1: %2</source>
        <translation>kestrelink: 設定を %1 に保存できませんでした: %2</translation>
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
    <message>
        <source>Command bar</source>
        <translation>コマンドバー</translation>
    </message>
    <message>
        <source>These files are not below the folder Kestrelink shows (%1) and are not sent:</source>
        <translation>次のファイルは Kestrelink が表示しているフォルダー (%1) の下にないため、送信しません:</translation>
    </message>
    <message>
        <source>Files not sent</source>
        <translation>送信しなかったファイル</translation>
    </message>
    <message>
        <source>Files cannot be saved in the folder %1: %2.
Choose another folder and receive again.</source>
        <translation>フォルダー %1 にファイルを保存できません: %2。
別のフォルダーを選んで、もう一度受信してください。</translation>
    </message>
    <message>
        <source>Nothing received</source>
        <translation>受信しませんでした</translation>
    </message>
    <message>
        <source>The serial device %1 went away (was its adapter unplugged?).
Plug it in again or choose another device.</source>
        <translation>シリアルデバイス %1 がなくなりました (アダプターが抜かれましたか?)。
もう一度差し込むか、別のデバイスを選んでください。</translation>
    </message>
    <message>
        <source>Serial line lost</source>
        <translation>シリアル回線が失われました</translation>
    </message>
    <message>
        <source>%1 of %2 bytes</source>
        <translation>%2 バイト中 %1 バイト</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 バイト</translation>
    </message>
    <message>
        <source>cancelled after %1</source>
        <translation>%1 でキャンセル</translation>
    </message>
    <message>
        <source>failed after %1</source>
        <translation>%1 で失敗</translation>
    </message>
    <message>
        <source>; %1 bytes kept in %2 to resume from</source>
        <translation>。再開用に %1 バイトを %2 に残しました</translation>
    </message>
    <message>
        <source>; nothing of it kept</source>
        <translation>。何も残していません</translation>
    </message>
    <message>
        <source>Receive into %1:</source>
        <translation>%1 に受信:</translation>
    </message>
    <message>
        <source>Send:</source>
        <translation>送信:</translation>
    </message>
    <message>
        <source>no sender came</source>
        <translation>送信側が来ませんでした</translation>
    </message>
    <message>
        <source>%1 done</source>
        <translation>%1 件完了</translation>
    </message>
    <message>
        <source>, %1 not</source>
        <translation>、%1 件未完了</translation>
    </message>
    <message>
        <source>cancelled (%1 done)</source>
        <translation>キャンセル (%1 件完了)</translation>
    </message>
    <message>
        <source>failed (%1 done): %2</source>
        <translation>失敗 (%1 件完了): %2</translation>
    </message>
    <message>
        <source>No port open</source>
        <translation>ポートが開いていません</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>Answering modem commands</source>
        <translation>モデムコマンドに応答中</translation>
    </message>
    <message>
        <source>Receiving</source>
        <translation>受信中</translation>
    </message>
    <message>
        <source>Sending</source>
        <translation>送信中</translation>
    </message>
    <message>
        <source>Port lost</source>
        <translation>ポートが失われました</translation>
    </message>
    <message>
        <source>Receive folder</source>
        <translation>受信フォルダー</translation>
    </message>
    <message>
        <source>Receive &amp;folder...</source>
        <translation>受信フォルダー(&amp;F)...</translation>
    </message>
    <message>
        <source>&amp;Ask</source>
        <translation>確認する(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>置き換える(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Keep both</source>
        <translation>両方残す(&amp;K)</translation>
    </message>
    <message>
        <source>&amp;Skip</source>
        <translation>スキップ(&amp;S)</translation>
    </message>
    <message>
        <source>When a received file exists</source>
        <translation>受信ファイルが既にあるとき</translation>
    </message>
    <message>
        <source>When a received file &amp;exists</source>
        <translation>受信ファイルが既にあるとき(&amp;E)</translation>
    </message>
    <message>
        <source>Folder for files the partner sends</source>
        <translation>相手が送るファイルの保存先フォルダー</translation>
    </message>
    <message>
        <source>%1 is not below the folder Kestrelink shows (%2); choose a folder inside it.</source>
        <translation>%1 は Kestrelink が表示するフォルダー (%2) の下にありません。その中のフォルダーを選んでください。</translation>
    </message>
    <message>
        <source>The files were not received: the receive folder %1 is not below the folder Kestrelink shows (%2). Choose another under Options.</source>
        <translation>ファイルは受信されませんでした: 受信フォルダー %1 は Kestrelink が表示するフォルダー (%2) の下にありません。オプションで別のフォルダーを選んでください。</translation>
    </message>
    <message>
        <source>The files were not received: the receive folder %1 cannot be made (%2).</source>
        <translation>ファイルは受信されませんでした: 受信フォルダー %1 を作れません (%2)。</translation>
    </message>
    <message>
        <source>XMODEM receive cancelled: no file was named for the data</source>
        <translation>XMODEM の受信を取り消しました: データを保存するファイル名が指定されませんでした</translation>
    </message>
    <message>
        <source>Save the XMODEM file as</source>
        <translation>XMODEM のファイルの保存先</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::PartnerSoftwareDialog</name>
    <message>
        <source>Selection of the other software</source>
        <translation>接続相手のソフトの選択</translation>
    </message>
    <message>
        <source>Choose the software on the other end of the line</source>
        <translation>接続相手先のソフトを選んでください</translation>
    </message>
    <message>
        <source>General terminal software</source>
        <translation>一般の通信ソフト</translation>
    </message>
    <message>
        <source>Wrenbridge (Macintosh)</source>
        <translation>Wrenbridge (Macintosh)</translation>
    </message>
    <message>
        <source>Automatic (ZMODEM, YMODEM when the receiver asks)</source>
        <translation>自動 (ZMODEM、受信側が求めれば YMODEM)</translation>
    </message>
    <message>
        <source>ZMODEM</source>
        <translation>ZMODEM</translation>
    </message>
    <message>
        <source>YMODEM</source>
        <translation>YMODEM</translation>
    </message>
    <message>
        <source>XMODEM (one file, no name or size)</source>
        <translation>XMODEM (1 ファイルのみ、名前とサイズなし)</translation>
    </message>
    <message>
        <source>&amp;Protocol:</source>
        <translation>プロトコル(&amp;P):</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::PortFailureDialog</name>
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
    <name>kestrel::ui::PortWords</name>
    <message>
        <source>The serial device is not there: the adapter may be unplugged, or the name is wrong.</source>
        <translation>シリアルデバイスがありません。アダプタが外れているか、名前が違っています。</translation>
    </message>
    <message>
        <source>The serial device could not be opened: %1.</source>
        <translation>シリアルデバイスを開けませんでした: %1。</translation>
    </message>
    <message>
        <source>You may not use the serial device: %1.</source>
        <translation>シリアルデバイスを使う権限がありません: %1。</translation>
    </message>
    <message>
        <source>You may not use the serial device: %1. It belongs to the group &quot;dialout&quot;: add yourself to it (sudo adduser %2 dialout), then log out and in again.</source>
        <translation>シリアルデバイスを使う権限がありません: %1。このデバイスは &quot;dialout&quot; グループのものです。このグループに自分を加え (sudo adduser %2 dialout)、ログインし直してください。</translation>
    </message>
    <message>
        <source>The serial device is in use by another program.</source>
        <translation>シリアルデバイスは他のプログラムが使用中です。</translation>
    </message>
    <message>
        <source>The serial device is in use by %1.</source>
        <translation>シリアルデバイスは %1 が使用中です。</translation>
    </message>
    <message>
        <source>The chosen file is not a serial device.</source>
        <translation>選んだファイルはシリアルデバイスではありません。</translation>
    </message>
    <message>
        <source>None</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>奇数</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>偶数</translation>
    </message>
    <message>
        <source>Mark</source>
        <translation>マーク</translation>
    </message>
    <message>
        <source>Space</source>
        <translation>スペース</translation>
    </message>
    <message>
        <source>The serial device refused the speed %1 bps; it stays at %2 bps.</source>
        <translation>シリアルデバイスが速度 %1 bps を受け付けませんでした。%2 bps のままです。</translation>
    </message>
    <message>
        <source>The serial device refused parity %1; it stays at %2.</source>
        <translation>シリアルデバイスがパリティ「%1」を受け付けませんでした。「%2」のままです。</translation>
    </message>
    <message>
        <source>The serial device refused %1 stop bits; it stays at %2.</source>
        <translation>シリアルデバイスがストップビット %1 を受け付けませんでした。%2 のままです。</translation>
    </message>
    <message>
        <source>The serial device refused the handshake %1; it stays at %2.</source>
        <translation>シリアルデバイスがフロー制御「%1」を受け付けませんでした。「%2」のままです。</translation>
    </message>
    <message>
        <source>The serial device refused the XON/XOFF characters %1/%2.</source>
        <translation>シリアルデバイスが XON/XOFF 文字 %1/%2 を受け付けませんでした。</translation>
    </message>
    <message>
        <source>The settings of the serial device cannot be read: %1.</source>
        <translation>シリアルデバイスの設定を読めません: %1。</translation>
    </message>
    <message>
        <source>The settings cannot be applied to the serial device: %1.</source>
        <translation>シリアルデバイスに設定を適用できません: %1。</translation>
    </message>
    <message>
        <source>The device cannot be configured as a serial port.</source>
        <translation>このデバイスはシリアルポートとして設定できません。</translation>
    </message>
    <message>
        <source>No serial port is open.</source>
        <translation>開いているシリアルポートがありません。</translation>
    </message>
    <message>
        <source>The settings file %1 cannot be read: %2. All settings are the defaults.</source>
        <translation>設定ファイル %1 を読めません: %2。すべての設定が既定値になります。</translation>
    </message>
    <message>
        <source>The settings file %1 is damaged at line %2 (%3). All settings are the defaults.</source>
        <translation>設定ファイル %1 の %2 行目が壊れています (%3)。すべての設定が既定値になります。</translation>
    </message>
    <message>
        <source>unknown setting, ignored</source>
        <translation>不明な設定です。無視します</translation>
    </message>
    <message>
        <source>not a whole number; the default is used</source>
        <translation>整数ではありません。既定値を使います</translation>
    </message>
    <message>
        <source>outside %1 to %2; the default is used</source>
        <translation>%1 から %2 の範囲外です。既定値を使います</translation>
    </message>
    <message>
        <source>not true or false; the default is used</source>
        <translation>true でも false でもありません。既定値を使います</translation>
    </message>
    <message>
        <source>not a quoted word; the default is used</source>
        <translation>引用符で囲んだ語ではありません。既定値を使います</translation>
    </message>
    <message>
        <source>%1 or %2</source>
        <translation>%1、%2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not %2; the default is used</source>
        <translation>&quot;%1&quot; は %2 のどれでもありません。既定値を使います</translation>
    </message>
    <message>
        <source>holds a NUL character; the default is used</source>
        <translation>NUL 文字を含んでいます。既定値を使います</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an absolute path; the default is used</source>
        <translation>&quot;%1&quot; は絶対パスではありません。既定値を使います</translation>
    </message>
    <message>
        <source>not a list of quoted device paths; the default is used</source>
        <translation>引用符で囲んだデバイスパスのリストではありません。既定値を使います</translation>
    </message>
    <message>
        <source>missing or not readable; the default is used</source>
        <translation>ないか、読めません。既定値を使います</translation>
    </message>
    <message>
        <source>holds %1; the default is used</source>
        <translation>%1 を含んでいます。既定値を使います</translation>
    </message>
    <message>
        <source>In %1, line %2, %3: %4.</source>
        <translation>%1 の %2 行目、%3: %4。</translation>
    </message>
    <message>
        <source>In %1, %2: %3.</source>
        <translation>%1、%2: %3。</translation>
    </message>
    <message>
        <source>no permission</source>
        <translation>権限がありません</translation>
    </message>
    <message>
        <source>no permission (dialout group)</source>
        <translation>権限がありません (dialout グループ)</translation>
    </message>
    <message>
        <source>in use by %1</source>
        <translation>%1 が使用中</translation>
    </message>
    <message>
        <source>Choose a serial device.</source>
        <translation>シリアルデバイスを選んでください。</translation>
    </message>
    <message>
        <source>Give the full path of the device, for example /dev/ttyUSB0.</source>
        <translation>デバイスのフルパスを指定してください (例: /dev/ttyUSB0)。</translation>
    </message>
    <message>
        <source>No such device: %1</source>
        <translation>デバイスがありません: %1</translation>
    </message>
    <message>
        <source>%1 is not a serial device.</source>
        <translation>%1 はシリアルデバイスではありません。</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::SerialSettingsDialog</name>
    <message>
        <source>Settings not saved</source>
        <translation>設定を保存できません</translation>
    </message>
    <message>
        <source>The device %1 could not be kept in %2.</source>
        <translation>デバイス %1 を %2 に保存できませんでした。</translation>
    </message>
    <message>
        <source>Setting refused</source>
        <translation>設定できません</translation>
    </message>
    <message>
        <source>Serial setting</source>
        <translation>シリアル設定</translation>
    </message>
    <message>
        <source>None</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>奇数</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>偶数</translation>
    </message>
    <message>
        <source>Baud rate</source>
        <translation>通信速度</translation>
    </message>
    <message>
        <source>Data bits</source>
        <translation>データビット</translation>
    </message>
    <message>
        <source>Parity</source>
        <translation>パリティ</translation>
    </message>
    <message>
        <source>Stop bits</source>
        <translation>ストップビット</translation>
    </message>
    <message>
        <source>Handshake</source>
        <translation>フロー制御</translation>
    </message>
    <message>
        <source>Serial device</source>
        <translation>シリアルデバイス</translation>
    </message>
    <message>
        <source>Used from the next start.</source>
        <translation>次の起動から使います。</translation>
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
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>テキスト</translation>
    </message>
    <message>
        <source>Binary</source>
        <translation>バイナリ</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>既定</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>ファイル:</translation>
    </message>
    <message>
        <source>Type:</source>
        <translation>種類:</translation>
    </message>
    <message>
        <source>Size:</source>
        <translation>サイズ:</translation>
    </message>
    <message>
        <source>This file:</source>
        <translation>このファイル:</translation>
    </message>
    <message>
        <source>Batch:</source>
        <translation>全体:</translation>
    </message>
    <message>
        <source>Elapsed:</source>
        <translation>経過時間:</translation>
    </message>
    <message>
        <source>Rate:</source>
        <translation>速度:</translation>
    </message>
    <message>
        <source>Time left:</source>
        <translation>残り時間:</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>状態:</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>キャンセルしています…</translation>
    </message>
    <message>
        <source>not known</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>%1 of %2 (%3)</source>
        <translation>%1 / %2 (%3)</translation>
    </message>
    <message>
        <source>File %1 of %2</source>
        <translation>ファイル %1 / %2</translation>
    </message>
    <message>
        <source>File %1</source>
        <translation>ファイル %1</translation>
    </message>
    <message>
        <source>, %1 of %2</source>
        <translation>、%1 / %2</translation>
    </message>
    <message>
        <source>stalled, no data for %1 s</source>
        <translation>停止中: %1 秒間データがありません</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::TransferLog</name>
    <message>
        <source>File</source>
        <translation>ファイル</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>サイズ</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>フォルダーを開く</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>消去</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::TransferWords</name>
    <message>
        <source>permission denied</source>
        <translation>アクセス権がありません</translation>
    </message>
    <message>
        <source>it is no longer there</source>
        <translation>ファイルがもうありません</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>フォルダーです</translation>
    </message>
    <message>
        <source>the disk is read-only</source>
        <translation>ディスクが読み取り専用です</translation>
    </message>
    <message>
        <source>the disk is full</source>
        <translation>ディスクがいっぱいです</translation>
    </message>
    <message>
        <source>the disk reported an error</source>
        <translation>ディスクがエラーを報告しました</translation>
    </message>
    <message>
        <source>the system refused it</source>
        <translation>システムが拒否しました</translation>
    </message>
    <message>
        <source>Receive started</source>
        <translation>受信を開始しました</translation>
    </message>
    <message>
        <source>Send started</source>
        <translation>送信を開始しました</translation>
    </message>
    <message>
        <source>Waiting for data</source>
        <translation>データを待っています</translation>
    </message>
    <message>
        <source>Asked for data again</source>
        <translation>データの再送を求めました</translation>
    </message>
    <message>
        <source>Resending data</source>
        <translation>データを送り直しています</translation>
    </message>
    <message>
        <source>Asked for data again from byte %1</source>
        <translation>%1 バイト目からの再送を求めました</translation>
    </message>
    <message>
        <source>Resending from byte %1</source>
        <translation>%1 バイト目から送り直しています</translation>
    </message>
    <message>
        <source>A file could not be saved (the transfer log says why)</source>
        <translation>保存できないファイルがありました (理由は転送ログにあります)</translation>
    </message>
    <message>
        <source>A file could not be sent (the transfer log says why)</source>
        <translation>送信できないファイルがありました (理由は転送ログにあります)</translation>
    </message>
    <message>
        <source>Resuming the interrupted file from byte %1</source>
        <translation>中断したファイルを %1 バイト目から再開します</translation>
    </message>
    <message>
        <source>Resuming the interrupted file</source>
        <translation>中断したファイルを再開します</translation>
    </message>
    <message>
        <source>Errors on the line, recovering</source>
        <translation>回線のエラーから回復しています</translation>
    </message>
    <message>
        <source>No sender started</source>
        <translation>送信側が開始しませんでした</translation>
    </message>
    <message>
        <source>Receive finished</source>
        <translation>受信を終了しました</translation>
    </message>
    <message>
        <source>Send finished</source>
        <translation>送信を終了しました</translation>
    </message>
    <message>
        <source>Receiving data</source>
        <translation>データを受信しています</translation>
    </message>
    <message>
        <source>Sending data</source>
        <translation>データを送信しています</translation>
    </message>
    <message>
        <source>Waiting for the sender</source>
        <translation>送信側を待っています</translation>
    </message>
    <message>
        <source>Waiting for the receiver</source>
        <translation>受信側を待っています</translation>
    </message>
    <message>
        <source>saved as %1</source>
        <translation>%1 に保存しました</translation>
    </message>
    <message>
        <source>sent, the receiver took it</source>
        <translation>送信しました (受信側が受け取りました)</translation>
    </message>
    <message>
        <source>not sent: cannot be read (%1)</source>
        <translation>送信していません: 読めません (%1)</translation>
    </message>
    <message>
        <source>not saved: %1</source>
        <translation>保存していません: %1</translation>
    </message>
    <message>
        <source>not sent: %1</source>
        <translation>送信していません: %1</translation>
    </message>
    <message>
        <source>failed: the transfer broke off</source>
        <translation>失敗: 転送が途切れました</translation>
    </message>
    <message>
        <source>failed: %1</source>
        <translation>失敗: %1</translation>
    </message>
    <message>
        <source>Receive failed</source>
        <translation>受信できませんでした</translation>
    </message>
    <message>
        <source>Send failed</source>
        <translation>送信できませんでした</translation>
    </message>
    <message>
        <source> The last byte confirmed was %1 of “%2”.</source>
        <translation>確認できた最後のバイトは「%2」の %1 バイト目です。</translation>
    </message>
    <message>
        <source>The sender cancelled the transfer.</source>
        <translation>送信側が転送をキャンセルしました。</translation>
    </message>
    <message>
        <source>The receiver cancelled the transfer.</source>
        <translation>受信側が転送をキャンセルしました。</translation>
    </message>
    <message>
        <source>No receiver answered. Start the receiving program on the other side (for example rz) and try again.</source>
        <translation>受信側が応答しませんでした。相手側で受信プログラム (例えば rz) を起動してから、もう一度送信してください。</translation>
    </message>
    <message>
        <source>The sender stopped sending.</source>
        <translation>送信側が送信をやめました。</translation>
    </message>
    <message>
        <source>The receiver stopped answering.</source>
        <translation>受信側が応答しなくなりました。</translation>
    </message>
    <message>
        <source>There were too many errors on the serial line. Check the cable, or try a lower speed or a handshake.</source>
        <translation>シリアル回線のエラーが多すぎます。ケーブルを確かめるか、速度を下げるかフロー制御を使ってください。</translation>
    </message>
    <message>
        <source>The serial device went away (was its adapter unplugged?).</source>
        <translation>シリアルデバイスがなくなりました (アダプターが抜かれましたか?)。</translation>
    </message>
    <message>
        <source>The disk is full.</source>
        <translation>ディスクがいっぱいです。</translation>
    </message>
    <message>
        <source>The disk is full: “%1” could not be saved.</source>
        <translation>ディスクがいっぱいです: 「%1」を保存できませんでした。</translation>
    </message>
    <message>
        <source>A received file could not be written to the disk.</source>
        <translation>受信したファイルをディスクに書き込めませんでした。</translation>
    </message>
    <message>
        <source>“%1” could not be written to the disk.</source>
        <translation>「%1」をディスクに書き込めませんでした。</translation>
    </message>
    <message>
        <source>it could not be read to its end</source>
        <translation>最後まで読めませんでした</translation>
    </message>
    <message>
        <source>“%1” cannot be read: %2.</source>
        <translation>「%1」を読めません: %2。</translation>
    </message>
    <message>
        <source>A file was received but could not be saved under its name in the folder.</source>
        <translation>ファイルを受信しましたが、フォルダーにその名前で保存できませんでした。</translation>
    </message>
    <message>
        <source>The receive log could not be created in your state folder, so nothing was received.</source>
        <translation>状態フォルダーに受信ログを作れなかったため、何も受信していません。</translation>
    </message>
    <message>
        <source>The sender did not keep to the protocol; the transfer was stopped.</source>
        <translation>送信側がプロトコルに従わなかったため、転送を中止しました。</translation>
    </message>
    <message>
        <source>The receiver did not keep to the protocol; the transfer was stopped.</source>
        <translation>受信側がプロトコルに従わなかったため、転送を中止しました。</translation>
    </message>
    <message>
        <source>The transfer was cancelled.</source>
        <translation>転送はキャンセルされました。</translation>
    </message>
    <message>
        <source>The transfer stopped on an unexpected error.</source>
        <translation>予期しないエラーで転送が止まりました。</translation>
    </message>
    <message>
        <source>Nothing received</source>
        <translation>受信しませんでした</translation>
    </message>
    <message>
        <source>No sender started. Start the sending program on the other side (for example sz) first, then choose Receive.</source>
        <translation>送信側が開始しませんでした。先に相手側で送信プログラム (例えば sz) を起動してから、受信を選んでください。</translation>
    </message>
    <message>
        <source>Files not saved</source>
        <translation>保存しなかったファイル</translation>
    </message>
    <message>
        <source>Files not sent</source>
        <translation>送信しなかったファイル</translation>
    </message>
    <message>
        <source>These files could not be saved:</source>
        <translation>次のファイルを保存できませんでした:</translation>
    </message>
    <message>
        <source>These files could not be sent:</source>
        <translation>次のファイルを送信できませんでした:</translation>
    </message>
    <message>
        <source>saved incomplete as %1: %2</source>
        <translation>%1 に不完全なまま保存しました: %2</translation>
    </message>
    <message>
        <source>saved as %1, replacing the file that was there</source>
        <translation>%1 に保存しました (あったファイルを置き換えました)</translation>
    </message>
    <message>
        <source>appended to %1</source>
        <translation>%1 に追加しました</translation>
    </message>
    <message>
        <source>saved as %1 beside the file that has its name</source>
        <translation>同じ名前のファイルを残して %1 に保存しました</translation>
    </message>
    <message>
        <source>not saved: the file of that name is kept</source>
        <translation>保存していません: 同じ名前のファイルを残しました</translation>
    </message>
    <message>
        <source>The sender closed its end of the line (its program ended or was killed).</source>
        <translation>送信側が回線を閉じました (プログラムが終了したか強制終了されました)。</translation>
    </message>
    <message>
        <source>The receiver closed its end of the line (its program ended or was killed).</source>
        <translation>受信側が回線を閉じました (プログラムが終了したか強制終了されました)。</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::XmodemSaveDialog</name>
    <message>
        <source>Save the XMODEM file as</source>
        <translation>XMODEM のファイルの保存先</translation>
    </message>
    <message>
        <source>&amp;Receive</source>
        <translation>受信する(&amp;R)</translation>
    </message>
    <message>
        <source>Choose a file name, not a folder.</source>
        <translation>フォルダーではなくファイル名を選んでください。</translation>
    </message>
    <message>
        <source>%1 is not below the folder Kestrelink shows (%2); choose a folder inside it.</source>
        <translation>%1 は Kestrelink が表示するフォルダー (%2) の下にありません。その中のフォルダーを選んでください。</translation>
    </message>
    <message>
        <source>Files cannot be saved in the folder %1: %2.</source>
        <translation>フォルダー %1 にファイルを保存できません: %2。</translation>
    </message>
</context>
<context>
    <name>kestrel::ui::ZmodemOptionsDialog</name>
    <message>
        <source>When receiving</source>
        <translation>受信時</translation>
    </message>
    <message>
        <source>ZMODEM options</source>
        <translation>ZMODEM オプション</translation>
    </message>
    <message>
        <source>0: no interval, the sender streams each file without waiting</source>
        <translation>0: 間隔なし (送信側は待たずにファイルを続けて送ります)</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>使わない</translation>
    </message>
    <message>
        <source>Escape all control characters</source>
        <translation>すべての制御文字をエスケープする</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Acknowledgement interval</source>
        <translation>応答の間隔</translation>
    </message>
    <message>
        <source>Length (bytes)</source>
        <translation>長さ (バイト)</translation>
    </message>
    <message>
        <source>(at most %1)</source>
        <translation>(最大 %1)</translation>
    </message>
    <message>
        <source>When sending (sliding window)</source>
        <translation>送信時 (スライディングウィンドウ)</translation>
    </message>
    <message>
        <source>These options hold until Kestrelink ends.</source>
        <translation>これらの設定は Kestrelink を終了するまで有効です。</translation>
    </message>
    <message>
        <source>The receive length must be a number from 0 (no interval: the sender streams) to %1; &quot;%2&quot; was refused.</source>
        <translation>受信時の長さは 0 (間隔なし: 送信側は待たずに送ります) から %1 までの数です。&quot;%2&quot; は使えません。</translation>
    </message>
    <message>
        <source>The sliding window length must be a number from 0 to %1; &quot;%2&quot; was refused.</source>
        <translation>スライディングウィンドウの長さは 0 から %1 までの数です。&quot;%2&quot; は使えません。</translation>
    </message>
</context>
</TS>
