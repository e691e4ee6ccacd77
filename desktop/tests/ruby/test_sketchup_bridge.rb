# frozen_string_literal: true

# Tests of the SketchUp plug-in's queue logic and of its SketchUp calls,
# against a stand-in for the SketchUp API (stubs/).
#   ruby desktop/tests/ruby/test_sketchup_bridge.rb
$LOAD_PATH.unshift(File.join(__dir__, 'stubs'))
$tarn_library_no_autostart = true

require 'minitest/autorun'
require 'tmpdir'
require 'json'
require 'time'
require 'sketchup'
require 'extensions'

PLUGIN_DIR = ENV.fetch('TARN_SKETCHUP_PLUGIN_DIR', File.expand_path('../../bridge/sketchup', __dir__))
require File.join(PLUGIN_DIR, 'tarn_library', 'bridge')

class BridgeTestCase < Minitest::Test
  PID = 4242

  def setup
    @root = Dir.mktmpdir('tarn-skp-')
    @now = Time.new(2026, 3, 1, 12, 0, 0, '+03:00')
    @clock = -> { @now }
    @model = Sketchup::Model.new('Salon')
    @sketchup = Module.new
    model = @model
    @sketchup.define_singleton_method(:active_model) { model }
    @sketchup.define_singleton_method(:version) { '24.0.553' }
    @queue = TarnLibrary::Queue.new(data_root: @root, pid: PID, clock: @clock)
    @host = TarnLibrary::SketchUpHost.new(sketchup: @sketchup, geom: Geom)
    @bridge = TarnLibrary::Bridge.new(queue: @queue, host: @host, clock: @clock)
  end

  def teardown
    FileUtils.remove_entry(@root)
  end

  def model_file(name, text)
    path = File.join(@root, 'cache', name)
    FileUtils.mkdir_p(File.dirname(path))
    File.write(path, text)
    path
  end

  def put_job(name, job_id:, file:, place_at: 'origin', target_pid: PID, batch_id: nil, sku: 'AB-1')
    job = {
      'action' => 'import', 'app_version' => '0.1.9', 'batch_id' => batch_id,
      'created_at' => '2026-03-01T12:00:00+03:00', 'file' => file, 'host' => 'sketchup', 'job_id' => job_id,
      'options' => { 'auto_scale' => false, 'layer' => 'TarnLibrary_acme', 'place_at' => place_at,
                     'resolve_material_conflicts' => true, 'select_after_merge' => true },
      'product' => { 'brand' => 'acme', 'name' => 'Koltuk', 'sku' => sku, 'variant_id' => nil,
                     'variant_name' => nil, 'version' => '3', 'width_cm' => 80.0 },
      'queued' => { 'boot' => '0123abcd89abcdef', 'since_boot_ms' => 123_456 },
      'target_pid' => target_pid
    }
    FileUtils.mkdir_p(@queue.inbox)
    File.write(File.join(@queue.inbox, name), JSON.pretty_generate(job))
  end

  def result(job_id)
    JSON.parse(File.read(File.join(@queue.done, "#{job_id}.json")))
  end
end

class QueueTest < BridgeTestCase
  def test_heartbeat_names_the_instance_and_carries_the_keys
    @bridge.tick
    path = File.join(@root, 'status', "sketchup-#{PID}.json")
    status = JSON.parse(File.read(path))
    assert_equal %w[alive_at pid host_version bridge_version model renderers], status.keys
    assert_equal PID, status['pid']
    assert_equal '24.0.553', status['host_version']
    assert_equal TarnLibrary::BRIDGE_VERSION, status['bridge_version']
    assert_equal 'Salon', status['model']
    assert_equal [], status['renderers']
    assert_equal @now, Time.iso8601(status['alive_at'])
    refute File.exist?("#{path}.tmp")
  end

  def test_heartbeat_is_rewritten_only_when_due
    @bridge.tick
    path = File.join(@root, 'status', "sketchup-#{PID}.json")
    first = File.read(path)
    @now += 5
    @model.title = 'Mutfak'
    @bridge.tick
    assert_equal first, File.read(path)
    @now += 5
    @bridge.tick
    assert_equal 'Mutfak', JSON.parse(File.read(path))['model']
  end

  def test_untitled_model
    @model.title = ''
    @bridge.heartbeat
    assert_equal 'Adsız model', JSON.parse(File.read(@queue.status_path))['model']
  end

  def test_takes_only_its_own_jobs_oldest_first
    file = model_file('a.skp', 'faces=3')
    put_job('2026-03-01T09-00-00.000-0002_bbbbbb.json', job_id: 'bbbbbb', file: file)
    put_job('2026-03-01T09-00-00.000-0001_aaaaaa.json', job_id: 'aaaaaa', file: file, target_pid: 9999)
    put_job('2026-03-01T09-00-00.000-0003_cccccc.json', job_id: 'cccccc', file: file, target_pid: nil)
    File.write(File.join(@queue.inbox, '2026-03-01T09-00-00.000-0000_dddddd.tmp'), '{')

    taken = @queue.take_job
    assert_equal 'bbbbbb', taken.job['job_id']
    assert_equal File.join(@queue.processing, '2026-03-01T09-00-00.000-0002_bbbbbb.json'), taken.path
    assert File.exist?(taken.path)
    assert_equal 'cccccc', @queue.take_job.job['job_id']  # no target: any instance
    assert_nil @queue.take_job                              # the other instance's job stays
    assert File.exist?(File.join(@queue.inbox, '2026-03-01T09-00-00.000-0001_aaaaaa.json'))
  end

  def test_skips_broken_jobs_and_unsafe_ids
    FileUtils.mkdir_p(@queue.inbox)
    File.write(File.join(@queue.inbox, '1_broken.json'), '{"job_id": "x"')
    File.binwrite(File.join(@queue.inbox, '1_bytes.json'), "{\"job_id\": \"a\xFFb\", \"target_pid\": null}")
    put_job('2_bad.json', job_id: '../../evil', file: model_file('a.skp', 'faces=1'))
    put_job('3_dot.json', job_id: '..', file: model_file('a.skp', 'faces=1'))
    assert_nil @queue.take_job
    assert_equal 4, Dir.children(@queue.inbox).size
  end

  def test_a_job_taken_by_another_instance_first_is_passed_over
    put_job('1_aaaaaa.json', job_id: 'aaaaaa', file: model_file('a.skp', 'faces=1'), target_pid: nil)
    other = TarnLibrary::Queue.new(data_root: @root, pid: 7, clock: @clock)
    assert other.take_job
    assert_nil @queue.take_job
  end

  def test_safe_names
    assert TarnLibrary::Queue.safe_name?('a1b2c3')
    ['', '.', '..', 'a/b', 'a\\b', 'c:x', "a\nb", nil, 5].each do |bad|
      refute TarnLibrary::Queue.safe_name?(bad), bad.inspect
    end
  end

  def test_default_data_root
    assert_equal '/x', TarnLibrary.default_data_root('TARN_LIBRARY_DATA_ROOT' => '/x', 'LOCALAPPDATA' => 'C:/L')
    assert_equal File.join('C:/L', 'Brivanelle', 'RezuzAvuzira'), TarnLibrary.default_data_root('LOCALAPPDATA' => 'C:/L')
    assert_equal '/d/Brivanelle/RezuzAvuzira', TarnLibrary.default_data_root('XDG_DATA_HOME' => '/d', 'HOME' => '/h')
    assert_equal '/h/.local/share/Brivanelle/RezuzAvuzira', TarnLibrary.default_data_root('HOME' => '/h')
  end

  def test_row_places_each_batch_apart
    row = TarnLibrary::Row.new(10)
    assert_equal 0.0, row.place('b1', 50)
    assert_equal 60.0, row.place('b1', 20)
    assert_equal 0.0, row.place('b2', 5)
    assert_equal 90.0, row.place('b1', 1)
  end

  def test_version_line_reads_as_the_application_reads_it
    text = File.read(File.join(PLUGIN_DIR, 'tarn_library', 'version.rb'))
    line = text.lines.find { |l| l.include?('BRIDGE_VERSION =') }
    assert_equal TarnLibrary::BRIDGE_VERSION, line[/'([^']*)'/, 1]
    assert_match(/\A\d+\.\d+\.\d+\z/, TarnLibrary::BRIDGE_VERSION)
  end
end

class ImportTest < BridgeTestCase
  def test_origin_import_writes_the_result_and_clears_processing
    file = model_file('AB-1_sketchup_v3.skp', 'faces=12 nested=4 width=30 min_x=2')
    put_job('1_a1b2c3.json', job_id: 'a1b2c3', file: file)
    assert @bridge.tick

    r = result('a1b2c3')
    assert_equal 'ok', r['status']
    assert_equal 'AB-1', r['sku']
    assert_equal '24.0.553', r['host_version']
    assert_nil r['error_code']
    assert_equal [], r['warnings']
    assert_equal false, r['awaiting_click']
    assert_equal({ 'faces' => 16 }, r['stats'])
    assert_equal 'TarnLibrary_acme', r['tag']
    assert_empty Dir.children(@queue.processing)
    assert_empty Dir.children(@queue.inbox)
    refute File.exist?(File.join(@queue.done, 'a1b2c3.json.tmp'))

    instance = @model.active_entities.to_a.last
    assert_equal 0.0, instance.transformation.origin.x  # its own position
    assert_equal 'TarnLibrary_acme', instance.layer.name
    assert_equal [instance], @model.selection.items
    assert_equal [[:start, 'Tarn Library'], [:commit]], @model.operations
  end

  def test_cursor_import_waits_for_the_click_and_tags_the_placed_instance
    put_job('1_c0c0c0.json', job_id: 'c0c0c0', file: model_file('m.skp', 'faces=2'), place_at: 'cursor')
    @bridge.tick
    r = result('c0c0c0')
    assert_equal true, r['awaiting_click']
    assert_equal 1, @model.placed.size
    assert_empty @model.active_entities.to_a
    placed = @model.click_to_place
    assert_equal 'TarnLibrary_acme', placed.layer.name
    assert_empty @model.definitions.loaded.last.observers
  end

  def test_side_by_side_sets_one_batchs_models_30_cm_apart
    a = model_file('a.skp', 'faces=1 width=40 min_x=5')
    b = model_file('b.skp', 'faces=1 width=20 min_x=-3')
    put_job('1_aaaaaa.json', job_id: 'aaaaaa', file: a, place_at: 'side_by_side', batch_id: 'batch-1')
    put_job('2_bbbbbb.json', job_id: 'bbbbbb', file: b, place_at: 'side_by_side', batch_id: 'batch-1')
    @bridge.tick
    @bridge.tick
    first, second = @model.active_entities.to_a
    assert_in_delta(-5.0, first.transformation.origin.x)            # starts at 0
    assert_in_delta(40 + 30 / 2.54 + 3, second.transformation.origin.x) # 30 cm after the first
  end

  def test_missing_file
    put_job('1_dddddd.json', job_id: 'dddddd', file: File.join(@root, 'nope.skp'))
    @bridge.tick
    r = result('dddddd')
    assert_equal 'error', r['status']
    assert_equal 'file_missing', r['error_code']
    assert_empty @model.operations
  end

  def test_corrupt_file_is_file_corrupt_and_the_operation_is_aborted
    put_job('1_eeeeee.json', job_id: 'eeeeee', file: model_file('bad.skp', 'corrupt'))
    @bridge.tick
    r = result('eeeeee')
    assert_equal 'error', r['status']
    assert_equal 'file_corrupt', r['error_code']
    assert_match(/okunamadı/, r['error'])
    assert_equal [[:start, 'Tarn Library'], [:abort]], @model.operations
    log = File.read(Dir.glob(File.join(@root, 'logs', 'sketchup-bridge-*.log')).first)
    assert_match(/\[ERROR\] iş bitti: eeeeee · error/, log)
  end

  # A file whose first bytes are a SketchUp model's but that this SketchUp
  # cannot load (a newer SketchUp saved it) is sound: "import_failed", so the
  # application keeps it; only a file that does not read as a model is
  # "file_corrupt".
  def test_a_model_this_sketchup_cannot_load_is_not_file_corrupt
    head = "\xFF\xFE\xFF\x0E".b + 'SketchUp Model'.encode('UTF-16LE').b
    [['newer.skp', head, 'import_failed'], ['short.skp', "\xFF\xFE".b, 'file_corrupt'],
     ['page.skp', '<html>', 'file_corrupt']].each_with_index do |(name, bytes, code), i|
      path = File.join(@root, 'cache', name)
      FileUtils.mkdir_p(File.dirname(path))
      File.binwrite(path, bytes + 'corrupt')
      id = "f#{i}f#{i}f#{i}"
      put_job("#{i}_#{id}.json", job_id: id, file: path)
      @bridge.tick
      r = result(id)
      assert_equal 'error', r['status'], name
      assert_equal code, r['error_code'], name
    end
    assert_match(/SketchUp 24\.0\.553 modeli içe aktaramadı/, result('f0f0f0')['error'])
  end

  def test_an_unexpected_failure_still_gives_a_result
    host = Object.new
    def host.host_version = '23.1.340'
    def host.model_name = 'x'
    def host.renderers = []
    def host.import(**) = raise(ArgumentError, 'boom')
    bridge = TarnLibrary::Bridge.new(queue: @queue, host: host, clock: @clock)
    put_job('1_ffffff.json', job_id: 'ffffff', file: model_file('m.skp', 'faces=1'))
    bridge.tick
    r = result('ffffff')
    assert_equal 'exception', r['error_code']
    assert_equal 'ArgumentError: boom', r['error']
    assert_equal '23.1.340', r['host_version']
  end

  def test_verbose_log_follows_the_flag
    put_job('1_aaaaaa.json', job_id: 'aaaaaa', file: model_file('m.skp', 'faces=1'))
    @bridge.tick
    refute Dir.glob(File.join(@root, 'logs', 'sketchup-bridge-debug-*.log')).any?

    File.write(File.join(@root, 'debug.flag'), '2026-03-01T09:00:00+00:00')
    @now += 5
    put_job('2_bbbbbb.json', job_id: 'bbbbbb', file: model_file('m.skp', 'faces=1'))
    @bridge.tick
    debug = File.read(File.join(@root, 'logs', 'sketchup-bridge-debug-2026-03-01.log'))
    assert_match(/\[DEBUG\] içe aktarılıyor: .*m\.skp · origin/, debug)

    File.delete(File.join(@root, 'debug.flag'))
    @now += 5
    put_job('3_cccccc.json', job_id: 'cccccc', file: model_file('m.skp', 'faces=1'))
    @bridge.tick
    assert_equal debug, File.read(File.join(@root, 'logs', 'sketchup-bridge-debug-2026-03-01.log'))
  end
end

class StartTest < Minitest::Test
  def test_start_beats_at_once_then_runs_on_a_timer
    Dir.mktmpdir do |root|
      model = Sketchup::Model.new('')
      Sketchup.active_model = model
      bridge = TarnLibrary.start(data_root: root)
      assert_same bridge, TarnLibrary.start(data_root: root)  # once per session
      assert File.exist?(File.join(root, 'status', "sketchup-#{Process.pid}.json"))
      seconds, repeat, block = UI.timers.last
      assert_equal [1.0, true], [seconds, repeat]
      block.call
      log = File.read(Dir.glob(File.join(root, 'logs', 'sketchup-bridge-*.log')).first)
      assert_match(/LOAD_OK v#{Regexp.escape(TarnLibrary::BRIDGE_VERSION)} file=.*bridge\.rb/, log)
      Sketchup.observers.last.onQuit
      refute File.exist?(File.join(root, 'status', "sketchup-#{Process.pid}.json"))
    end
  end

  def test_loader_registers_the_extension
    load File.join(PLUGIN_DIR, 'tarn_library.rb')
    extension, load_now = Sketchup.extensions.last
    assert_equal 'Tarn Library', extension.name
    assert_equal 'tarn_library/bridge', extension.path
    assert_equal TarnLibrary::BRIDGE_VERSION, extension.version
    assert_equal true, load_now
    count = Sketchup.extensions.size
    load File.join(PLUGIN_DIR, 'tarn_library.rb')
    assert_equal count, Sketchup.extensions.size
  end
end
