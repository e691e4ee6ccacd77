// The two legal texts of the sign-in's legal step and the
// versions that the step accepts. The bodies are the operator's legal
// content; each opens with the review notice the lawyer still has to clear.

export const LEGAL_VERSIONS = Object.freeze({ kvkk: '2026-09-21', privacy: '2026-09-21' });

export { rememberLegalRefusal, forgetLegalRefusal, legalRefusalStands } from '../frame/legal-refusal.js';

const KVKK_HTML = `
<p class="legal-draft"><strong>Yayın öncesi hukuk kontrolü gerekir:</strong> Veri sorumlusunun tam ticari unvanı, tebligat adresi ve KVKK başvuru e-posta adresi henüz eklenmemiştir.</p>
<h3>1. Veri sorumlusu</h3>
<p>Tarn Library hizmetini işleten şirket, 6698 sayılı Kişisel Verilerin Korunması Kanunu ("KVKK") kapsamında veri sorumlusudur.</p>
<h3>2. İşlenen kişisel veriler</h3>
<p>E-posta adresiniz; adınız, soyadınız ve firma bilginiz; hesap, oturum, marka üyeliği ve davet kayıtlarınız; katalog eşitleme, indirme, birleştirme, hata ve denetim kayıtları; uygulama sürümü ve teknik veriler işlenir.</p>
<h3>3. İşleme amaçları</h3>
<ul>
<li>Hesabın oluşturulması, tek kullanımlık kodla kimlik doğrulama ve oturumun korunması,</li>
<li>yetkili olduğunuz marka kataloglarına erişimin sağlanması,</li>
<li>indirme ve 3ds Max'e aktarım hizmetlerinin sunulması, sorun giderme ve güvenlik,</li>
<li>erişim taleplerinin ve kötüye kullanımın ele alınması,</li>
<li>hukuki yükümlülüklerin yerine getirilmesi ve hakların savunulması.</li>
</ul>
<h3>4. Hukuki sebepler ve toplama yöntemi</h3>
<p>Verileriniz uygulama ve ona bağlı hizmetler aracılığıyla elektronik ortamda toplanır. Sözleşmenin kurulması ve ifası, hukuki yükümlülük ve meşru menfaat hukuki sebeplerine dayanılır; gerektiğinde ayrıca açık rızanız alınır.</p>
<h3>5. Aktarım</h3>
<p>Verileriniz hizmetin gerektirdiği ölçüde barındırma, kimlik doğrulama ve depolama hizmeti sağlayıcılarına; bir markaya erişim istediğinizde adınız, firmanız ve e-posta adresiniz o markanın yöneticilerine; kanunun gerektirdiği hâllerde yetkili makamlara aktarılır. Yurt dışına aktarım yalnızca KVKK'nın 9. maddesindeki şartlarla yapılır.</p>
<h3>6. Haklarınız</h3>
<p>KVKK'nın 11. maddesi uyarınca verilerinizin işlenip işlenmediğini öğrenme, bilgi talep etme, düzeltilmesini veya silinmesini isteme, itiraz etme ve zararın giderilmesini talep etme haklarına sahipsiniz.</p>
`;

const PRIVACY_HTML = `
<p class="legal-draft"><strong>Yayın öncesi hukuk kontrolü gerekir:</strong> Sorumluluk sınırları, fikrî haklar, uygulanacak hukuk ve tarafların bilgileri bir avukat tarafından tamamlanmalıdır.</p>
<h3>1. Hizmetin kapsamı</h3>
<p>Tarn Library, yetkili olduğunuz markaların katalog varlıklarını görüntülemenizi, indirmenizi ve desteklenen 3ds Max iş akışlarına aktarmanızı sağlar. Erişim, markanın yetkilendirmesine ve kullanıcı rolünüze bağlıdır.</p>
<h3>2. Kullanıcının sorumlulukları</h3>
<ul>
<li>Hesabınızı ve giriş kodlarınızı kimseyle paylaşmamak,</li>
<li>katalog içeriğini yalnızca yetkiniz kapsamında kullanmak; yeniden satmamak, yayımlamamak, başkasına vermemek,</li>
<li>üçüncü kişilerin haklarına, ticari sırlarına ve verilerine saygı göstermek,</li>
<li>tersine mühendislik, koruma önlemlerini aşma, zararlı kod veya yetkisiz erişim girişiminde bulunmamak,</li>
<li>modelleri, ölçüleri, malzemeleri ve görselleştirmeleri profesyonel kullanımdan önce kontrol etmek.</li>
</ul>
<h3>3. Fikrî haklar</h3>
<p>İçeriklere ilişkin haklar sahiplerinde kalır; size yalnızca sınırlı ve devredilemez bir kullanım izni verilir.</p>
<h3>4. Hizmet ve sorumluluk sınırı</h3>
<p>Hizmetin kesintisiz veya hatasız olacağı garanti edilmez. Sorumluluk sınırları; veri sorumlusunun kişisel verilerin korunmasına ilişkin yükümlülüklerini, kast veya ağır kusurdan doğan sorumluluğu ve kullanıcının emredici haklarını etkilemez.</p>
<h3>5. Askıya alma ve sona erme</h3>
<p>Yetkisiz kullanım, güvenlik riski, yetkilendirmenin sona ermesi veya ihlal hâlinde hizmet askıya alınabilir ya da sonlandırılabilir. Saklanması zorunlu kayıtlar, saklama süreleri boyunca tutulur.</p>
`;

export const LEGAL_DOCUMENTS = Object.freeze({
  kvkk: Object.freeze({ title: 'KVKK Aydınlatma Metni', html: KVKK_HTML }),
  privacy: Object.freeze({ title: 'Gizlilik ve Kullanım Politikası', html: PRIVACY_HTML }),
});
